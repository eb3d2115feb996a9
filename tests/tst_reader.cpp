// SPDX-License-Identifier: GPL-3.0-or-later

#include "swfparse/ioerror.h"
#include "support/mp3builder.h"
#include "repair/readmp3datafromswf.h"
#include "repair/soundtags.h"
#include "support/swfbuilder.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

namespace {

// The plain enum converts implicitly to bool, so parse() can assign it straight to m_bFullScan;
// the two values are therefore tied to false and true.
enum Mode { Analysis = false, FullScan = true };

// One analysis run on a file, as the per-file procedure makes it.
struct Run
{
    // The unique_ptr makes Run move-only: analyse() can return it by value while the reader itself
    // stays at one address and is never copied.
    std::unique_ptr<CReadMP3DataFromSWF> reader = std::make_unique<CReadMP3DataFromSWF>();
    bool parsed = false;

    // Gives read-only access for the checks. A test that has to move the stream position goes
    // through the reader member instead, as framesSplitAcrossBlocksAreWholeAgain() does.
    const CReadMP3DataFromSWF *operator->() const { return reader.get(); }
    // Reads the whole stream by explicit offset, so the result does not depend on where the parse
    // left the position. fileWithoutShowFrameIsReadToTheEnd() calls this before it checks Tell(),
    // so it also expects the position to stay untouched.
    QByteArray collected() const { return reader->m_mp3Stream.ReadArrayAt(0, reader->m_mp3Stream.Size()); }
};

// A file with an MP3 head for the tests that need one and do not care.
SwfBuilder mp3File()
{
    // The result has no End tag yet. Callers go on chaining tags onto it and close it with end(),
    // or leave it open to build a damaged file.
    SwfBuilder swf;
    swf.soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100);
    return swf;
}

// Exact equality: the re-cut of the repair depends on the last bit of the
// ratio, which a fuzzy comparison would not see.
#define COMPARE_EXACTLY(actual, expected)                                                   \
    QVERIFY2((actual) == (expected),                                                        \
             qPrintable(QStringLiteral("%1 != %2").arg(actual, 0, 'g', 17).arg(expected, 0, 'g', 17)))

} // namespace

// Qt Test finds the private slots through the meta-object and runs each name_data() before name()
// to fill its table of rows. The tests share only the temporary directory and the file counter;
// every parse gets a new reader, so no flag or collected byte carries over from one row to the
// next.
class TestReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void producerVersion_data();
    void producerVersion();
    void streamHead_data();
    void streamHead();
    void zeroFrameRateGivesInfiniteRatio();
    void nonMp3HeadEndsTheParse();
    void blockWithoutMp3HeadEndsTheParse_data();
    void blockWithoutMp3HeadEndsTheParse();
    void analysisStopsAfterSecondFrame_data();
    void analysisStopsAfterSecondFrame();
    void fileWithoutShowFrameIsReadToTheEnd_data();
    void fileWithoutShowFrameIsReadToTheEnd();
    void markerWithBodyCounts();
    void twoMp3HeadsShareOneStream();
    void framesSplitAcrossBlocksAreWholeAgain();
    void shortBlocksAddNothing();
    void bodyPastTheEndIsAReadError_data();
    void bodyPastTheEndIsAReadError();
    void compressedFileIsAnalysedAlike_data();
    void compressedFileIsAnalysedAlike();

private:
    // Writes swf to a file of its own and lets reader parse it from there.
    bool parse(CReadMP3DataFromSWF &reader, const QByteArray &swf, Mode mode);
    Run analyse(const QByteArray &swf, Mode mode);

    // Removes itself with all files in it when the test object is destroyed.
    QTemporaryDir m_dir;
    // Numbers the files so that two runs within one test, such as analysis and full scan, never
    // write to the same path.
    int m_files = 0;
};

// Qt Test calls this once before the first test. If the directory check fails, QVERIFY returns
// early and Qt Test runs none of the test functions.
void TestReader::initTestCase()
{
    QVERIFY(m_dir.isValid());
    installZlib();
}

// Returns false both when the file cannot be written and when OpenAndParse() returns false, so
// tests that expect false also check the flags of the reader. Exceptions from the parse are not
// caught here; bodyPastTheEndIsAReadError() relies on that.
bool TestReader::parse(CReadMP3DataFromSWF &reader, const QByteArray &swf, Mode mode)
{
    // The counter is raised first, so the first file is file1.swf.
    const QString path = QDir::toNativeSeparators(m_dir.filePath(QStringLiteral("file%1.swf").arg(++m_files)));
    if (!writeFile(path, swf))
        return false;
    // Has to be set before OpenAndParse(), because the whole parse runs inside that call.
    reader.m_bFullScan = mode;
    // Plain and compressed files are opened with the same arguments; the reader itself has to tell
    // them apart, which compressedFileIsAnalysedAlike() checks through WasCompressedInput().
    return reader.OpenAndParse(path, SWFParse::Compressed::Inflate, SWFParse::Loading::FromDisk);
}

// Makes a new reader for each call. If the parse throws, the Run is lost with it, so a test that
// needs the reader after an exception must own one and call parse() directly.
Run TestReader::analyse(const QByteArray &swf, Mode mode)
{
    Run run;
    run.parsed = parse(*run.reader, swf, mode);
    return run;
}

void TestReader::producerVersion_data()
{
    // The version comes from the last six bytes of the body: the digits at offsets 0, 1, 3 and 5
    // of those six are read as one decimal number. "05.0.1" gives 0, 5, 0, 1 and so 501; "12x3y4"
    // gives 1234, as offsets 2 and 4 are skipped. Anything too short or with a non-digit in one of
    // the four places gives 0.
    QTest::addColumn<QByteArray>("swf");
    QTest::addColumn<int>("version");

    QTest::newRow("05.0.1") << SwfBuilder().recorderInfo("05.0.1").end().bytes() << 501;
    QTest::newRow("04.2.1") << SwfBuilder().recorderInfo("04.2.1").end().bytes() << 421;
    QTest::newRow("six bytes, nothing before them")
            << SwfBuilder().recorderInfoBody("05.0.1").end().bytes() << 501;
    QTest::newRow("full stops are not read")
            << SwfBuilder().recorderInfo("12x3y4").end().bytes() << 1234;
    QTest::newRow("empty body") << SwfBuilder().recorderInfoBody("").end().bytes() << 0;
    QTest::newRow("four bytes: offset 5 is missing")
            << SwfBuilder().recorderInfoBody("0501").end().bytes() << 0;
    QTest::newRow("five bytes: offset 5 is missing")
            << SwfBuilder().recorderInfoBody("5.0.1").end().bytes() << 0;
    QTest::newRow("not digits") << SwfBuilder().recorderInfo("v5.0.1").end().bytes() << 0;
    // 0xB9 is the superscript one in Latin-1. Unicode gives it a digit value, so a check wider
    // than '0' to '9' could take it for a 1.
    QTest::newRow("Latin-1 byte is not a digit")
            << SwfBuilder().recorderInfo("05.0.\xB9").end().bytes() << 0;
    // The 300 bytes of filler show that the version is located from the end of the body, not from
    // its start.
    QTest::newRow("long tag") << SwfBuilder().longTag(TagRecorderInfo, QByteArray(300, 'x') + "07.1.3").end().bytes()
                              << 713;
    QTest::newRow("latest tag wins")
            << SwfBuilder().recorderInfo("05.0.1").recorderInfo("04.2.1").end().bytes() << 421;
    // A later tag replaces the earlier result even when it cannot be read: 501 falls back to 0
    // instead of being kept.
    QTest::newRow("latest tag wins, even unreadable")
            << SwfBuilder().recorderInfo("05.0.1").recorderInfoBody("").end().bytes() << 0;
}

void TestReader::producerVersion()
{
    QFETCH(QByteArray, swf);
    QFETCH(int, version);

    const Run run = analyse(swf, FullScan);
    QVERIFY(run.parsed);
    // Holds for the rows with version 0 as well: the presence of the tag sets the flag, whether or
    // not a version can be read from it.
    QVERIFY(run->m_bIsCapturonVideo);
    QCOMPARE(run->m_nProducerVersion, version);
}

void TestReader::streamHead_data()
{
    // The ratio is sample rate / frame rate / samples per MP3 frame, divided in that order. The
    // frame rate is a raw 8.8 fixed-point number: 0x0F00 is 15 and 0x0F80 is 15.5. For 44100 Hz at
    // 15 fps that is 44100 / 15 = 2940, then 2940 / 1152 = 2.552. The lower sample rates use 576
    // samples per frame, so 22050 Hz gives 1470 / 576, the same ratio.
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("frameRate");
    QTest::addColumn<bool>("isMp3");
    QTest::addColumn<int>("samplesPerFrame");
    QTest::addColumn<double>("ratio");

    const double ratio15 = 2.5520833333333335;
    QTest::newRow("0F 2F: mp3 44100, 15 fps") << hex("0F2F 8004 0000") << 0x0F00 << true << 1152 << ratio15;
    QTest::newRow("0F 2B: mp3 22050, 15 fps") << hex("0F2B 4002 0000") << 0x0F00 << true << 576 << ratio15;
    QTest::newRow("0F 2F: mp3 44100, 12 fps, rounded down")
            << hex("0F2F 8004 0000") << 0x0C00 << true << 1152 << 3.1901041666666665;
    // The .0 matters in this row and the next: in integers 11025 / 15 / 576 would be 1.
    QTest::newRow("0F 27: mp3 11025, 15 fps") << hex("0F27 4002 0000") << 0x0F00 << true << 576 << 11025.0 / 15 / 576;
    QTest::newRow("0F 23: mp3 5512 not 5512.5") << hex("0F23 4002 0000") << 0x0F00 << true << 576 << 5512.0 / 15 / 576;
    QTest::newRow("playback and size bits ignored")
            << hex("F02C 8004 0000") << 0x0F00 << true << 1152 << ratio15;
    // Multiplying first, or dividing by the samples first, ends one bit higher.
    QTest::newRow("order of the divisions shows at 1.03125 fps")
            << hex("0F2F 8004 0000") << 0x0108 << true << 1152 << 37.12121212121212;
    QTest::newRow("fractional frame rate") << hex("0F2F 8004 0000") << 0x0F80 << true << 1152 << 44100 / 15.5 / 1152;
    // Samples per frame and ratio are expected here too, because they are worked out from the head
    // whatever its compression is; only the MP3 flag and the parse result differ.
    QTest::newRow("0F 3F: compression 3 is not mp3") << hex("0F3F 8004") << 0x0F00 << false << 1152 << ratio15;
    QTest::newRow("0F 1F: adpcm is not mp3") << hex("0F1F 8004") << 0x0F00 << false << 1152 << ratio15;
}

void TestReader::streamHead()
{
    QFETCH(QByteArray, head);
    QFETCH(int, frameRate);
    QFETCH(bool, isMp3);
    QFETCH(int, samplesPerFrame);
    QFETCH(double, ratio);

    const Run run = analyse(SwfBuilder().frameRateRaw(quint16(frameRate)).tag(TagSoundStreamHead2, head).end().bytes(),
                            FullScan);
    // A head that is not MP3 makes the parse return false, yet it still counts as a stream head in
    // the next check.
    QCOMPARE(run.parsed, isMp3);
    QVERIFY(run->m_bHasStreamHead);
    QCOMPARE(run->m_bIsMP3, isMp3);
    QCOMPARE(run->m_nSamplesPerFrame, samplesPerFrame);
    // Compared to the last bit, so that a change in the order of the divisions is caught.
    COMPARE_EXACTLY(run->m_dFramesPerSWFFrame, ratio);
}

void TestReader::zeroFrameRateGivesInfiniteRatio()
{
    // A floating-point division by zero yields infinity instead of trapping, so the parse has to
    // carry on and succeed. Code that uses the ratio must be ready for an infinite value.
    const Run run = analyse(mp3File().frameRateRaw(0).soundBlock(mp3Frame(0)).showFrame().end().bytes(), FullScan);
    QVERIFY(run.parsed);
    QVERIFY(std::isinf(run->m_dFramesPerSWFFrame));
    // isinf() accepts negative infinity as well, so the sign needs a check of its own.
    QVERIFY(run->m_dFramesPerSWFFrame > 0);
}

// Nothing after a head that is not MP3 is looked at, even when reading the
// whole file.
void TestReader::nonMp3HeadEndsTheParse()
{
    const Run run = analyse(SwfBuilder()
                                    .soundHead2(SwfBuilder::Adpcm, SwfBuilder::Rate44100)
                                    .recorderInfo("05.0.1")
                                    .soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100)
                                    .soundBlock(mp3Frame(0))
                                    .end()
                                    .bytes(),
                            FullScan);
    // The file goes on with a RecorderInfo, an MP3 head and a block. The flags and the empty
    // stream below show that none of them was reached.
    QVERIFY(!run.parsed);
    QVERIFY(run->m_bHasStreamHead);
    QVERIFY(!run->m_bIsMP3);
    QVERIFY(!run->m_bIsCapturonVideo);
    QCOMPARE(run.collected(), QByteArray());
}

void TestReader::blockWithoutMp3HeadEndsTheParse_data()
{
    QTest::addColumn<QByteArray>("swf");

    // The valid head after the first block must not rescue the file: the parse ends at the block,
    // so that head is never recorded.
    QTest::newRow("block before any head") << SwfBuilder()
                                                      .soundBlock(mp3Frame(0))
                                                      .soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100)
                                                      .soundBlock(mp3Frame(1))
                                                      .recorderInfo("05.0.1")
                                                      .end()
                                                      .bytes();
    // The old head does not count as one; its stream ends the parse at its
    // first block.
    QTest::newRow("stream announced by SoundStreamHead only")
            << SwfBuilder()
                       .soundHead(SwfBuilder::Mp3, SwfBuilder::Rate44100)
                       .soundBlock(mp3Frame(0))
                       .recorderInfo("05.0.1")
                       .end()
                       .bytes();
}

void TestReader::blockWithoutMp3HeadEndsTheParse()
{
    QFETCH(QByteArray, swf);

    const Run run = analyse(swf, FullScan);
    QVERIFY(!run.parsed);
    // False in both rows for different reasons: in one the SoundStreamHead2 comes too late, in the
    // other there is only a SoundStreamHead, which does not set the flag.
    QVERIFY(!run->m_bHasStreamHead);
    QVERIFY(!run->m_bIsCapturonVideo);
    QCOMPARE(run.collected(), QByteArray());
}

// T1 and T2 stand for the first two tags after the second ShowFrame.
void TestReader::analysisStopsAfterSecondFrame_data()
{
    // In analysis mode the tag right after the second ShowFrame, T1, is still handled and then the
    // parse stops. Only an MP3 head as T1 delays the stop by one tag, so that T2 is handled too.
    // Each row places a RecorderInfo, a marker or a block on one side of that limit.
    QTest::addColumn<QByteArray>("swf");
    QTest::addColumn<bool>("capturon");
    QTest::addColumn<bool>("fixed");
    QTest::addColumn<int>("framesCollected");

    // Builds a new file for each call, so the rows do not add tags to each other's builder. It
    // already holds MP3 frames 0 and 1, hence the 2 in most rows.
    const auto twoFrames = [] {
        return mp3File().soundBlock(mp3Frame(0)).showFrame().soundBlock(mp3Frame(1)).showFrame();
    };
    QTest::newRow("RecorderInfo as T1 is seen")
            << twoFrames().recorderInfo("05.0.1").soundFixedMarker().end().bytes() << true << false << 2;
    QTest::newRow("RecorderInfo as T2 is not")
            << twoFrames().soundFixedMarker().recorderInfo("05.0.1").end().bytes() << false << true << 2;
    QTest::newRow("a block as T1 is still collected")
            << twoFrames().soundBlock(mp3Frame(2)).recorderInfo("05.0.1").end().bytes() << false << false << 3;
    QTest::newRow("ShowFrame as T1 ends it too")
            << twoFrames().showFrame().recorderInfo("05.0.1").end().bytes() << false << false << 2;
    // The head is T1 and lets the RecorderInfo be read as T2; the marker behind it comes third and
    // is missed. The delay is one tag, not a fresh start.
    QTest::newRow("MP3 head as T1 lets T2 be seen")
            << twoFrames().soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate22050).recorderInfo("05.0.1")
                       .soundFixedMarker().end().bytes()
            << true << false << 2;
    // Without any sound block the expected stream is empty, but both flags are set, as their tags
    // come before the limit.
    QTest::newRow("tags before the second ShowFrame are seen")
            << mp3File().showFrame().recorderInfo("05.0.1").soundFixedMarker().showFrame().end().bytes()
            << true << true << 0;
}

void TestReader::analysisStopsAfterSecondFrame()
{
    QFETCH(QByteArray, swf);
    QFETCH(bool, capturon);
    QFETCH(bool, fixed);
    QFETCH(int, framesCollected);

    const Run analysis = analyse(swf, Analysis);
    // Stopping early also returns false, so false alone does not mean a damaged file or one
    // without MP3. The flags and the stream are still valid for what was read.
    QVERIFY(!analysis.parsed);
    QCOMPARE(analysis->m_bIsCapturonVideo, capturon);
    QCOMPARE(analysis->m_bAlreadyFixed, fixed);
    QCOMPARE(analysis.collected(), mp3Frames(0, framesCollected));

    // Reading the whole file sees everything.
    const Run full = analyse(swf, FullScan);
    QVERIFY(full.parsed);
    QVERIFY(full->m_bIsCapturonVideo);
    // Every row carries the version "05.0.1" somewhere, so the full scan finds 501 each time.
    QCOMPARE(full->m_nProducerVersion, 501);
}

void TestReader::fileWithoutShowFrameIsReadToTheEnd_data()
{
    // compressedFileIsAnalysedAlike_data() calls this function for its own rows, so a change here
    // affects both tests.
    QTest::addColumn<Mode>("mode");
    QTest::newRow("analysis") << Analysis;
    QTest::newRow("full scan") << FullScan;
}

void TestReader::fileWithoutShowFrameIsReadToTheEnd()
{
    QFETCH(Mode, mode);

    const Run run = analyse(mp3File()
                                    .soundBlock(mp3Frames(0, 2))
                                    .soundBlock(mp3Frame(2))
                                    .soundFixedMarker()
                                    .recorderInfo("05.0.1")
                                    .end()
                                    .bytes(),
                            mode);
    // With no ShowFrame the limit of the analysis is never reached, so both modes get to the End
    // tag and return true.
    QVERIFY(run.parsed);
    QVERIFY(run->m_bIsCapturonVideo);
    QVERIFY(run->m_bAlreadyFixed);
    QCOMPARE(run.collected(), mp3Frames(0, 3));
    // The End tag rewinds the stream for its reader.
    QCOMPARE(run->m_mp3Stream.Tell(), qint64(0));
}

void TestReader::markerWithBodyCounts()
{
    // The marker is recognised by its tag alone; a body does not stop it from counting.
    const Run run = analyse(SwfBuilder().soundFixedMarker("repaired").end().bytes(), FullScan);
    QVERIFY(run.parsed);
    QVERIFY(run->m_bAlreadyFixed);
}

void TestReader::twoMp3HeadsShareOneStream()
{
    const Mp3Format low = Mp3Format::mpeg2_22k();
    const Run run = analyse(SwfBuilder()
                                    .frameRate(12)
                                    .soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate22050)
                                    .soundBlock(mp3Frames(0, 2, low))
                                    .showFrame()
                                    .soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100)
                                    .soundBlock(mp3Frames(2, 3))
                                    .showFrame()
                                    .end()
                                    .bytes(),
                            FullScan);
    QVERIFY(run.parsed);
    // The second head neither clears the stream nor starts another one: its frames follow those of
    // the first, although the two formats differ.
    QCOMPARE(run.collected(), mp3Frames(0, 2, low) + mp3Frames(2, 3));
    // The later head wins. This is the check that shows it, because the ratio cannot: 22050 / 12 /
    // 576 and 44100 / 12 / 1152 are both 3.190.
    QCOMPARE(run->m_nSamplesPerFrame, 1152);
    COMPARE_EXACTLY(run->m_dFramesPerSWFFrame, 3.1901041666666665);
}

// Blocks cut inside frames: the stream holds the frames whole again.
void TestReader::framesSplitAcrossBlocksAreWholeAgain()
{
    const QByteArray frames = mp3Frames(0, 4);
    SwfBuilder swf = mp3File();
    // Half-open byte ranges, each starting where the one before ended, so no byte is lost or
    // repeated. The cast to int gives all pairs one type, which the initializer list needs.
    for (const auto &[from, to] : { std::pair(0, 100), std::pair(100, 600), std::pair(600, 1500),
                                    std::pair(1500, int(frames.size())) })
        swf.soundBlock(frames.mid(from, to - from)).showFrame();

    // Not const, unlike the other runs, because reading frames moves the stream position.
    Run run = analyse(swf.end().bytes(), FullScan);
    QVERIFY(run.parsed);
    CMP3Stream &stream = run.reader->m_mp3Stream;
    // Needs no seek first: the End tag has already rewound the stream to its start.
    for (int index = 0; index < 4; ++index)
        QCOMPARE(mp3FrameIndex(stream.ReadFrame()), index);
    // Past the last frame an empty array comes back. Together with the position at the very end,
    // this shows that the cuts left no stray bytes behind.
    QCOMPARE(stream.ReadFrame(), QByteArray());
    QCOMPARE(stream.Tell(), stream.Size());
}

void TestReader::shortBlocksAddNothing()
{
    // Blocks of zero to four bytes, the shortest right before the End tag
    // at the end of the file.
    const Run run = analyse(mp3File()
                                    .soundBlock(mp3Frame(0))
                                    .tag(TagSoundStreamBlock, hex("0102"))
                                    .tag(TagSoundStreamBlock, hex("010203"))
                                    .tag(TagSoundStreamBlock, hex("01020304"))
                                    .soundBlock(mp3Frame(1))
                                    .tag(TagSoundStreamBlock)
                                    .end()
                                    .bytes(),
                            FullScan);
    QVERIFY(run.parsed);
    // The sound data starts after the first four bytes of a block, so a body of up to four bytes
    // has nothing to add. Such blocks are no error, and frames 0 and 1 end up directly next to
    // each other.
    QCOMPARE(run.collected(), mp3Frames(0, 2));
}

// The claimed length would be allocated if the read did not check it first.
void TestReader::bodyPastTheEndIsAReadError_data()
{
    QTest::addColumn<QByteArray>("swf");
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("tagCode");

    // The tag counts before its body is read.
    QTest::newRow("RecorderInfo") << mp3File()
                                             .soundBlock(mp3Frame(0))
                                             .truncatedTag(TagRecorderInfo, 0xFFFFFFFF, "04.2.1")
                                             .bytes()
                                  << 0 << int(TagRecorderInfo);
    // Frame 1 is partly in reach, as its bytes do stand in the file, but the failed read must add
    // none of them: the test expects frame 0 alone in the stream.
    QTest::newRow("SoundStreamBlock") << mp3File()
                                                 .recorderInfo("05.0.1")
                                                 .soundBlock(mp3Frame(0))
                                                 .truncatedTag(TagSoundStreamBlock, 0xFFFFFFFF,
                                                               hex("00000000") + mp3Frame(1))
                                                 .bytes()
                                      << 501 << int(TagSoundStreamBlock);
}

void TestReader::bodyPastTheEndIsAReadError()
{
    QFETCH(QByteArray, swf);
    QFETCH(int, version);
    QFETCH(int, tagCode);

    // Owned by the test instead of coming from analyse(), so that its state can still be inspected
    // after the exception.
    CReadMP3DataFromSWF reader;
    try {
        parse(reader, swf, FullScan);
        // Reached only if parse() returns normally, whatever its result: a false return is not
        // accepted in place of the exception.
        QFAIL("the parse did not fail");
    } catch (const SWFParse::CIOError &error) {
        QCOMPARE(QString::fromLatin1(error.what()), QStringLiteral("read error"));
        // Whoever reports it can say which tag was damaged.
        QCOMPARE(error.TagCode(), tagCode);
    }
    // What was read before the failing tag is kept.
    QVERIFY(reader.m_bIsCapturonVideo);
    // 0 in the RecorderInfo row, where the flag was set but the body could not be read; 501 in the
    // other, where the version was read before the damaged block.
    QCOMPARE(reader.m_nProducerVersion, version);
    QVERIFY(reader.m_bIsMP3);
    QCOMPARE(reader.m_mp3Stream.ReadArrayAt(0, reader.m_mp3Stream.Size()), mp3Frame(0));
}

void TestReader::compressedFileIsAnalysedAlike_data()
{
    // Rows are added to the table of the test being prepared, so calling the other data function
    // gives this test the same two modes.
    fileWithoutShowFrameIsReadToTheEnd_data();
}

void TestReader::compressedFileIsAnalysedAlike()
{
    QFETCH(Mode, mode);

    // Both variants come from this one builder and hold the same tags. After the second ShowFrame
    // the block with frames 4 and 5 is T1 and still collected; the marker is T2 and seen only by
    // the full scan.
    const SwfBuilder swf = SwfBuilder()
                                   .frameRate(12)
                                   .recorderInfo("05.0.1")
                                   .soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100)
                                   .soundBlock(mp3Frames(0, 2))
                                   .showFrame()
                                   .soundBlock(mp3Frames(2, 2))
                                   .showFrame()
                                   .soundBlock(mp3Frames(4, 2))
                                   .soundFixedMarker()
                                   .showFrame()
                                   .end();
    const Run plain = analyse(swf.bytes(), mode);
    const Run compressed = analyse(swf.compressed(), mode);

    // Shows that the two runs really took different input paths; without it the comparisons below
    // could pass on two plain files.
    QVERIFY(!plain.reader->WasCompressedInput());
    QVERIFY(compressed.reader->WasCompressedInput());
    QCOMPARE(compressed.parsed, plain.parsed);
    QCOMPARE(compressed->m_bIsCapturonVideo, plain->m_bIsCapturonVideo);
    QCOMPARE(compressed->m_nProducerVersion, plain->m_nProducerVersion);
    QCOMPARE(compressed->m_bAlreadyFixed, plain->m_bAlreadyFixed);
    QCOMPARE(compressed->m_bHasStreamHead, plain->m_bHasStreamHead);
    QCOMPARE(compressed->m_bIsMP3, plain->m_bIsMP3);
    QCOMPARE(compressed->m_nSamplesPerFrame, plain->m_nSamplesPerFrame);
    COMPARE_EXACTLY(compressed->m_dFramesPerSWFFrame, plain->m_dFramesPerSWFFrame);
    QCOMPARE(compressed.collected(), plain.collected());
    // The two modes differ on this file, so each row shows its own mode.
    QCOMPARE(plain->m_bAlreadyFixed, mode == FullScan);
}

// Creates a QCoreApplication only, so the tests run without a display. The moc include below is
// needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestReader)
#include "tst_reader.moc"
