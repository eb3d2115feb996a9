// SPDX-License-Identifier: GPL-3.0-or-later

#include "support/hugetagfile.h"

#include "support/mp3builder.h"
#include "support/swfbuilder.h"
#include "swfparse/littleendian.h"

#include <QFile>

#include <zlib.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

constexpr qint64 MiB = qint64(1) << 20;

// Lets the builder make a long tag with an empty body and cuts out its six header bytes: two for
// the code, with the low six bits set to mark the long form, and four for the length.
QByteArray longTagHeader(quint16 code, quint32 length)
{
    const SwfBuilder empty;
    const QByteArray tag = SwfBuilder().longTag(code).bytes();
    QByteArray header = tag.mid(empty.bytes().size(), 6);
    // The builder wrote length 0; the real length is patched in.
    SWFParse::StoreUI32(header.data() + 2, length);
    return header;
}

// A piece of the fill, about a MiB of whole patterns, handed to write once
// for every piece the fill takes.
void writeFill(const HugeTagFile &file, const std::function<void(const char *, qint64)> &write)
{
    // Only whole patterns fit in a piece, so the next piece carries on without a seam: three bytes
    // repeat 349525 times, giving 1048575 bytes. A pattern longer than a MiB would give an empty
    // piece, and the loop below would not end.
    const QByteArray piece
            = file.fillWith.isEmpty() ? QByteArray(MiB, '\0') : file.fillWith.repeated(int(MiB / file.fillWith.size()));
    // The last piece is cut to what is left: a fill of 2.5 MiB is written as 1, 1 and 0.5 MiB.
    for (qint64 left = file.fill; left > 0; left -= piece.size())
        write(piece.constData(), std::min<qint64>(left, piece.size()));
}

} // namespace

// fill and bodyEnd together must fit the tag's 32-bit length, and the whole file the header's. The
// sound frames run on across the huge tag: 0 to 2 before it, 3 to 7 after.
HugeTagFile hugeTagRecording(quint16 code, qint64 fill, const QByteArray &bodyEnd)
{
    const qsizetype headerSize = SwfBuilder().bytes().size();
    HugeTagFile file;
    file.head = SwfBuilder()
                        .recorderInfo("04.2.1")
                        .soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100)
                        .soundBlock(mp3Frames(0, 3))
                        .showFrame()
                        .raw(longTagHeader(code, quint32(fill + bodyEnd.size())))
                        .bytes();
    file.fill = fill;
    // The tail comes from a builder of its own, whose file header is cut off again so that only
    // its tags follow the fill.
    file.tail = bodyEnd
            + SwfBuilder()
                      .soundBlock(mp3Frames(3, 2))
                      .showFrame()
                      .soundBlock(mp3Frames(5, 3))
                      .showFrame()
                      .end()
                      .bytes()
                      .mid(headerSize);
    // Must come last, when head, fill and tail are all known: the builder counted only the bytes
    // of the head.
    SWFParse::StoreUI32(file.head.data() + 4, quint32(file.size()));
    return file;
}

bool writeCompressed(const QString &path, const HugeTagFile &file)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The first eight bytes of a compressed SWF stay plain, and their length field keeps the
    // uncompressed size; only the signature changes.
    QByteArray header = file.head.left(8);
    header[0] = 'C';
    out.write(header);

    z_stream stream {};
    if (deflateInit(&stream, Z_BEST_SPEED) != Z_OK)
        return false;
    std::vector<unsigned char> output(MiB);
    const auto feed = [&](const char *data, qint64 count, int flush) {
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        stream.avail_in = uInt(count);
        // A full output buffer may mean that deflate holds more, so it is called again until it
        // leaves room. On Z_FINISH this also drains the end of the stream.
        do {
            stream.next_out = output.data();
            stream.avail_out = uInt(output.size());
            deflate(&stream, flush);
            out.write(reinterpret_cast<const char *>(output.data()), qint64(output.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    };
    feed(file.head.constData() + 8, file.head.size() - 8, Z_NO_FLUSH);
    writeFill(file, [&](const char *data, qint64 count) { feed(data, count, Z_NO_FLUSH); });
    // Z_FINISH belongs to the last piece alone, as it closes the stream and no input may follow.
    feed(file.tail.constData(), file.tail.size(), Z_FINISH);
    deflateEnd(&stream);
    return out.error() == QFileDevice::NoError;
}

bool writeSparse(const QString &path, const HugeTagFile &file)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    out.write(file.head);
    // Seeking past the end writes nothing; the tail written there extends the file, and the gap
    // reads as zeros. A pattern cannot be a hole, so it is written out in full.
    if (file.fillWith.isEmpty())
        out.seek(file.head.size() + file.fill);
    else
        writeFill(file, [&out](const char *data, qint64 count) { out.write(data, count); });
    out.write(file.tail);
    return out.error() == QFileDevice::NoError;
}
