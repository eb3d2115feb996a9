// SPDX-License-Identifier: GPL-3.0-or-later

#include "support/mp3builder.h"
#include "repair/mp3stream.h"
#include "support/swfbuilder.h"

#include "swfparse/filesource.h"
#include "swfparse/ioerror.h"

#include <QTemporaryDir>
#include <QTest>

namespace {
enum class Backing { Memory, File };

// Fills stream with bytes and rewinds it, as the analysis pass leaves it.
void fill(CMP3Stream &stream, const QByteArray &bytes)
{
    stream.WriteArray(bytes);
    stream.Seek(0);
}

// A frame's header followed by filler up to size bytes in all.
QByteArray headerAndFiller(const QByteArray &header, qsizetype size)
{
    QByteArray bytes = header;
    bytes.append(QByteArray(qMax<qsizetype>(0, size - header.size()), '\x55'));
    return bytes;
}
}

class TestMp3Stream : public QObject
{
    Q_OBJECT

private slots:
    void frameLength_data();
    void frameLength();
    void oneWholeFrame();
    void fewerBytesThanAHeader();
    void truncatedFrameIsNeverReturned();
    void appendFrom_data();
    void appendFrom();
    void piecesReadAsOneStream_data();
    void piecesReadAsOneStream();
};

void TestMp3Stream::frameLength_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<int>("length");

    QTest::newRow("mpeg1 128k 44.1k") << hex("FFFB9064") << 417;
    QTest::newRow("mpeg1 128k 44.1k padded") << hex("FFFB9264") << 418;
    QTest::newRow("mpeg1 128k 48k") << hex("FFFB9464") << 384;
    QTest::newRow("mpeg1 128k 32k") << hex("FFFB9864") << 576;
    QTest::newRow("mpeg1 reserved rate measured at 32k") << hex("FFFB9C64") << 576;
    QTest::newRow("mpeg1 32k 44.1k truncates") << hex("FFFB1064") << 104;
    QTest::newRow("mpeg1 32k 44.1k padding after division") << hex("FFFB1264") << 105;
    QTest::newRow("mpeg1 320k 32k, largest") << hex("FFFBE864") << 1440;
    QTest::newRow("mpeg2 48k 24k") << hex("FFF36400") << 144;
    QTest::newRow("mpeg2 64k 22.05k") << hex("FFF38064") << 208;
    QTest::newRow("mpeg2.5 8k 8k") << hex("FFE31800") << 72;
    QTest::newRow("mpeg2.5 8k 11.025k") << hex("FFE31000") << 52;
    QTest::newRow("reserved version: mpeg1 columns, coefficient 72") << hex("FFEB9064") << 208;
    QTest::newRow("layer I claim measured as layer III") << hex("FFFF9064") << 417;
    QTest::newRow("layer II claim measured as layer III") << hex("FFFD9064") << 417;
    QTest::newRow("protection bit 0, CRC inside the frame") << hex("FFFA9064") << 417;
    QTest::newRow("private, mode and emphasis bits ignored") << hex("FFFB91FF") << 417;
    QTest::newRow("sync word not checked") << hex("001B9064") << 417;
    // Bitrate indices 0 and 15 carry no rate: the frame would be its padding
    // alone, shorter than its own header, so there is none and the stream
    // cannot move on. (A one-byte "frame" would be measured by bytes that
    // belong to the next one, which a repaired copy need not hold.)
    QTest::newRow("free format: nothing") << hex("FFFB0000") << 0;
    QTest::newRow("forbidden bitrate: nothing") << hex("FFFBF000") << 0;
    QTest::newRow("free format padded: nothing") << hex("FFFB0200") << 0;
    QTest::newRow("forbidden bitrate padded: nothing") << hex("FFFBF200") << 0;
}

// Each frame comes back whole from a stream that holds it and the header of
// a frame cut short behind it, after which the stream stays put; a stream that
// lacks the frame's last byte gives nothing.
void TestMp3Stream::frameLength()
{
    QFETCH(QByteArray, header);
    QFETCH(int, length);

    const QByteArray frame = headerAndFiller(header, length);
    {
        CMP3Stream stream;
        fill(stream, frame + Mp3Format::mpeg1_44k().header);
        QCOMPARE(stream.ReadFrame(), frame.left(length));
        QCOMPARE(stream.Tell(), qint64(length));
        QCOMPARE(stream.ReadFrame(), QByteArray());
        QCOMPARE(stream.Tell(), qint64(length));
    }
    if (length > header.size()) {
        CMP3Stream stream;
        fill(stream, frame.left(length - 1));
        QCOMPARE(stream.ReadFrame(), QByteArray());
        QCOMPARE(stream.Tell(), qint64(0));
    }
}

void TestMp3Stream::oneWholeFrame()
{
    CMP3Stream stream;
    fill(stream, mp3Frame(7));

    const QByteArray frame = stream.ReadFrame();
    QCOMPARE(frame.size(), 417);
    QCOMPARE(mp3FrameIndex(frame), 7);
    QCOMPARE(stream.Tell(), qint64(417));
    QCOMPARE(stream.ReadFrame(), QByteArray());
    QCOMPARE(stream.Tell(), qint64(417));
}

void TestMp3Stream::fewerBytesThanAHeader()
{
    CMP3Stream stream;
    fill(stream, hex("FFFB90"));

    QCOMPARE(stream.ReadFrame(), QByteArray());
    QCOMPARE(stream.Tell(), qint64(0));
}

void TestMp3Stream::truncatedFrameIsNeverReturned()
{
    CMP3Stream stream;
    fill(stream, mp3Frames(0, 2) + mp3Frame(2).left(300));

    QCOMPARE(mp3FrameIndex(stream.ReadFrame()), 0);
    QCOMPARE(mp3FrameIndex(stream.ReadFrame()), 1);
    for (int call = 0; call < 2; ++call) {
        QCOMPARE(stream.ReadFrame(), QByteArray());
        QCOMPARE(stream.Tell(), qint64(2 * 417));
    }
}

void TestMp3Stream::appendFrom_data()
{
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("whole source") << qint64(0) << qint64(8) << QByteArray("0101234567");
    QTest::newRow("from the middle") << qint64(2) << qint64(3) << QByteArray("01234");
    QTest::newRow("nothing") << qint64(8) << qint64(0) << QByteArray("01");
    // A block that claims more than its tag holds must not cost its claim
    // in memory nor leave part of itself behind.
    QTest::newRow("one byte more than the source holds") << qint64(5) << qint64(4) << QByteArray();
    QTest::newRow("a claim of gigabytes") << qint64(0) << (qint64(1) << 40) << QByteArray();
    QTest::newRow("a negative count") << qint64(0) << qint64(-1) << QByteArray();
}

// The analysis pass appends each block's MP3 bytes from the file, into
// memory or as places in the file: either way they read after what the
// stream held, the source stays where it stood, and a block the source
// cannot supply adds nothing.
void TestMp3Stream::appendFrom()
{
    QFETCH(qint64, from);
    QFETCH(qint64, count);
    QFETCH(QByteArray, expected);

    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("blocks"));
    QVERIFY(writeFile(path, "01234567"));
    for (const Backing backing : { Backing::Memory, Backing::File }) {
        SWFParse::CFileSource source;
        QVERIFY(source.OpenForReading(path));
        CMP3Stream stream;
        if (backing == Backing::File)
            stream.ReadFrom(source.OpenAnotherReader());
        stream.AppendFrom(source, 2);
        source.Seek(from);

        QByteArray wanted = expected;
        if (wanted.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(SWFParse::CIOError, stream.AppendFrom(source, count));
            wanted = "01";
        } else {
            stream.AppendFrom(source, count);
        }
        QCOMPARE(stream.ReadArrayAt(0, stream.Size()), wanted);
        QCOMPARE(stream.Tell(), qint64(wanted.size()));
        QCOMPARE(source.Tell(), from);
    }
}

void TestMp3Stream::piecesReadAsOneStream_data()
{
    QTest::addColumn<int>("frames");
    QTest::addColumn<QList<int>>("pieces");
    QTest::addColumn<int>("gap");

    // Whole frames of 417 bytes and the start of one more; the piece sizes
    // cut the stream, the last piece takes what is left, and gap bytes that
    // are not sound lie before each piece, as a tag header or a video tag
    // lies between two blocks.
    const int header = 6;
    QTest::newRow("one piece") << 3 << QList<int>() << header;
    QTest::newRow("a piece per frame") << 3 << QList<int>({ 417, 417, 417 }) << header;
    QTest::newRow("a header cut after its first byte") << 3 << QList<int>({ 418 }) << header;
    QTest::newRow("a header cut after every byte") << 3 << QList<int>({ 418, 1, 1 }) << header;
    QTest::newRow("a header cut before its last byte") << 3 << QList<int>({ 420 }) << header;
    QTest::newRow("a frame over many pieces") << 3 << QList<int>(9, 100) << header;
    QTest::newRow("a byte a piece") << 3 << QList<int>(1300, 1) << header;
    // One read serves the pieces within its reach and passes over what lies
    // between them; pieces too far apart are read one by one.
    QTest::newRow("pieces read together") << 60 << QList<int>(60, 417) << 15000;
    QTest::newRow("pieces read apart") << 6 << QList<int>(6, 417) << 20000;
    QTest::newRow("a piece larger than one read") << 200 << QList<int>() << header;
    QTest::newRow("a frame larger than what is left of a read") << 200 << QList<int>({ 65000, 1000 }) << header;
}

// The sound of a file read from the disk stays there in pieces, one per
// block. Frames that run over the cuts, even a header cut in two, must
// measure, read and copy exactly as from memory.
void TestMp3Stream::piecesReadAsOneStream()
{
    QFETCH(int, frames);
    QFETCH(QList<int>, pieces);
    QFETCH(int, gap);

    const QByteArray sound = mp3Frames(0, frames) + mp3Frame(frames).left(300);
    QByteArray file;
    QList<QPair<qint64, qint64>> places;
    qint64 cut = 0;
    for (qsizetype i = 0; cut < sound.size(); ++i) {
        const qint64 size = i < pieces.size() ? pieces.at(i) : sound.size() - cut;
        file += QByteArray(gap, '\xAA');
        places.append({ file.size(), size });
        file += sound.mid(cut, size);
        cut += size;
    }
    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("blocks"));
    QVERIFY(writeFile(path, file));

    SWFParse::CFileSource source;
    QVERIFY(source.OpenForReading(path));
    CMP3Stream inMemory;
    CMP3Stream inFile;
    inFile.ReadFrom(source.OpenAnotherReader());
    for (const auto &place : places) {
        source.Seek(place.first);
        inMemory.AppendFrom(source, place.second);
        inFile.AppendFrom(source, place.second);
    }
    inMemory.Seek(0);
    inFile.Seek(0);
    QCOMPARE(inFile.Size(), qint64(sound.size()));

    for (int frame = 0; frame < frames; ++frame) {
        QCOMPARE(inFile.FrameLengthHere(), qint64(417));
        QCOMPARE(inFile.ReadFrame(), mp3Frame(frame));
        QCOMPARE(inMemory.ReadFrame(), mp3Frame(frame));
    }
    QCOMPARE(inFile.FrameLengthHere(), qint64(0));
    QCOMPARE(inFile.ReadFrame(), QByteArray());
    QCOMPARE(inFile.Tell(), qint64(frames) * 417);

    // A repair copies a block's frames as one run: here frames 1 and 2, then
    // every whole frame; and reading from the start again works too.
    for (CMP3Stream *stream : { &inMemory, &inFile }) {
        SWFParse::CMemSource out(true);
        out.WriteArray("tag:");
        stream->CopyTo(out, 417, 2 * 417);
        stream->CopyTo(out, 0, qint64(frames) * 417);
        QCOMPARE(out.Contents(), QByteArray("tag:") + mp3Frames(1, 2) + mp3Frames(0, frames));
        QCOMPARE(stream->ReadArrayAt(0, stream->Size()), sound);
        QVERIFY_THROWS_EXCEPTION(SWFParse::CIOError, stream->CopyTo(out, 417, sound.size()));
    }
    // Bytes that the parse of the file holds at hand are taken from there:
    // wherever its read-ahead stands, the stream reads the same.
    for (const auto &place : places) {
        source.Seek(place.first);
        source.ReadByte();
        inFile.ReadNearby(&source);
        SWFParse::CMemSource out(true);
        inFile.CopyTo(out, 0, qint64(frames) * 417);
        QCOMPARE(out.Contents(), mp3Frames(0, frames));
        inFile.Seek(place.first < 417 ? 0 : 417);
        QCOMPARE(inFile.ReadFrame(), mp3Frame(place.first < 417 ? 0 : 1));
        inFile.ReadNearby(nullptr);
    }
    // The pieces are the file's: the stream takes no writes of its own.
    QVERIFY_THROWS_EXCEPTION(SWFParse::CIOError, inFile.WriteArray("x"));
}

QTEST_GUILESS_MAIN(TestMp3Stream)
#include "tst_mp3stream.moc"
