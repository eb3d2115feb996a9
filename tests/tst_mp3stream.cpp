#include "support/addressspaceceiling.h"
#include "support/mp3builder.h"
#include "repair/mp3stream.h"
#include "support/swfbuilder.h"

#include "swfparse/ioerror.h"

#include <QTest>

namespace {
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
    // Bitrate indices 0 and 15 carry no rate: the frame is its padding alone,
    // and without padding the stream cannot move on.
    QTest::newRow("free format: nothing") << hex("FFFB0000") << 0;
    QTest::newRow("forbidden bitrate: nothing") << hex("FFFBF000") << 0;
    QTest::newRow("free format padded: one byte") << hex("FFFB0200") << 1;
    QTest::newRow("forbidden bitrate padded: one byte") << hex("FFFBF200") << 1;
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
    QTest::addColumn<qint64>("reserve");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QByteArray>("expected");

    const qint64 none = 0;
    // Beyond the ceiling the test sets; where none can be set, plain room
    // that is never touched.
    const qint64 beyondCeiling = qint64(1) << 30;
    QTest::newRow("whole source") << none << qint64(0) << qint64(8) << QByteArray("held01234567");
    QTest::newRow("from the middle") << none << qint64(2) << qint64(3) << QByteArray("held234");
    QTest::newRow("nothing") << none << qint64(8) << qint64(0) << QByteArray("held");
    QTest::newRow("into room made before") << (qint64(1) << 20) << qint64(0) << qint64(8)
                                           << QByteArray("held01234567");
    QTest::newRow("room that cannot be had is no failure") << beyondCeiling << qint64(1) << qint64(2)
                                                           << QByteArray("held12");
    // A block that claims more than its tag holds must not cost its claim
    // in memory nor leave part of itself behind.
    QTest::newRow("one byte more than the source holds") << none << qint64(5) << qint64(4) << QByteArray();
    QTest::newRow("a claim of gigabytes") << none << qint64(0) << (qint64(1) << 40) << QByteArray();
    QTest::newRow("a negative count") << none << qint64(0) << qint64(-1) << QByteArray();
}

// The analysis pass appends each block's MP3 bytes straight from the file:
// they land after what the stream held, the source stays where it stood,
// and a block the source cannot supply adds nothing.
void TestMp3Stream::appendFrom()
{
    QFETCH(qint64, reserve);
    QFETCH(qint64, from);
    QFETCH(qint64, count);
    QFETCH(QByteArray, expected);

    SWFParse::CMemSource source(false);
    source.SetContents("01234567", false);
    source.Seek(from);
    CMP3Stream stream;
    stream.WriteArray("held");
    {
        const AddressSpaceCeiling ceiling;
        stream.Reserve(reserve);
    }

    if (expected.isEmpty()) {
        QVERIFY_THROWS_EXCEPTION(SWFParse::CIOError, stream.AppendFrom(source, count));
        expected = "held";
    } else {
        stream.AppendFrom(source, count);
    }
    QCOMPARE(stream.Contents(), expected);
    QCOMPARE(stream.Tell(), qint64(expected.size()));
    QCOMPARE(source.Tell(), from);
}

QTEST_GUILESS_MAIN(TestMp3Stream)
#include "tst_mp3stream.moc"
