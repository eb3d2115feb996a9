// SPDX-License-Identifier: GPL-3.0-or-later

#include "bench/zlibfile.h"

#include <QByteArray>
#include <QFile>

#include <zlib.h>

namespace {

// Both directions stream through fixed buffers and leave the first 8 bytes outside zlib:
// deflateSwf copies them with a changed signature and compresses the rest, inflateSwf skips them
// and only checks that the remainder decompresses to its end.
constexpr qint64 Piece = qint64(1) << 20;
constexpr qint64 HeaderBytes = 8;

} // namespace

bool deflateSwf(const QString &from, const QString &to)
{
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray header = in.read(HeaderBytes);
    if (header.size() != HeaderBytes)
        return false;
    // Only the signature changes; the length field keeps the uncompressed size, as the compressed
    // format expects.
    header[0] = 'C';
    out.write(header);

    z_stream stream {};
    if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK)
        return false;
    QByteArray input(int(Piece), Qt::Uninitialized);
    QByteArray output(int(Piece), Qt::Uninitialized);
    bool ok = true;
    for (int flush = Z_NO_FLUSH; ok && flush != Z_FINISH;) {
        const qint64 got = in.read(input.data(), Piece);
        ok = got >= 0;
        // A short read marks the end. An input of exactly 2 MiB after the header takes a third
        // round with 0 bytes, which still finishes the stream.
        flush = got < Piece ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = reinterpret_cast<Bytef *>(input.data());
        // A failed read gives -1, which would wrap to a huge count if it were not raised to 0.
        stream.avail_in = uInt(std::max<qint64>(got, 0));
        do {
            stream.next_out = reinterpret_cast<Bytef *>(output.data());
            stream.avail_out = uInt(Piece);
            deflate(&stream, flush);
            const qint64 made = Piece - stream.avail_out;
            // A full output buffer may mean that deflate holds more, so the inner loop repeats
            // until space is left over.
            ok = ok && out.write(output.constData(), made) == made;
        } while (ok && stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return ok;
}

bool inflateSwf(const QString &path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly) || !in.seek(HeaderBytes))
        return false;
    z_stream stream {};
    if (inflateInit(&stream) != Z_OK)
        return false;
    QByteArray input(int(Piece), Qt::Uninitialized);
    QByteArray output(64 * 1024, Qt::Uninitialized);
    int result = Z_OK;
    while (result == Z_OK) {
        // One input piece usually fills the small output buffer many times, so it is refilled only
        // once used up.
        if (stream.avail_in == 0) {
            const qint64 got = in.read(input.data(), Piece);
            // Input ending early leaves result at Z_OK, which the final comparison reports as
            // false.
            if (got <= 0)
                break;
            stream.next_in = reinterpret_cast<Bytef *>(input.data());
            stream.avail_in = uInt(got);
        }
        stream.next_out = reinterpret_cast<Bytef *>(output.data());
        stream.avail_out = uInt(output.size());
        result = inflate(&stream, Z_NO_FLUSH);
    }
    inflateEnd(&stream);
    return result == Z_STREAM_END;
}
