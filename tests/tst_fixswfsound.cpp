// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/fixresult.h"
#include "repair/fixswfsound.h"
#include "support/mp3builder.h"
#include "repair/repairfile.h"
#include "support/swfbuilder.h"
#include "support/swftags.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// Deals the MP3 bytes into blocks at the wrong places, the way a damaged
// recording does: one block per SWF frame, frames split across blocks.
SwfBuilder &damagedBlocksAndFrames(SwfBuilder &swf, const QByteArray &mp3, int showFrames)
{
    // The extra 37 bytes make the leading blocks bigger than an even share and leave the last one
    // short: 8000 bytes over 8 frames give a cut of 1037, so seven blocks hold 7259 bytes and the
    // last 741. showFrames must be above zero because it divides.
    const qsizetype cut = mp3.size() / showFrames + 37;
    for (int frame = 0; frame < showFrames; ++frame) {
        // The last part runs to the end of the data, so no tail is lost. If the larger cuts have
        // already used everything up, mid() past the end gives an empty block.
        const QByteArray part = frame + 1 < showFrames ? mp3.mid(frame * cut, cut) : mp3.mid(frame * cut);
        // 1234 and -3 match none of the expected values in the tests, so numbers carried over from
        // the input blocks would show up as failures.
        swf.soundBlock(part, 1234, -3).showFrame();
    }
    return swf;
}

// The new blocks in file order, each checked to stand directly before a
// SwfCode::ShowFrame.
QList<SoundBlock> newBlocks(const SwfFile &file)
{
    QList<SoundBlock> blocks;
    for (qsizetype i = 0; i < file.tags.size(); ++i) {
        const SwfTag &tag = file.tags.at(i);
        if (tag.code != SwfCode::SoundStreamBlock)
            continue;
        // The bounds check has to come before at(i + 1), since a sound block could be the last
        // tag.
        if (!tag.longHeader || i + 1 >= file.tags.size() || file.tags.at(i + 1).code != SwfCode::ShowFrame) {
            // QFAIL and QVERIFY return without a value and cannot be used here. qFail only records
            // the failure, so the empty list is what makes the callers' size checks stop them
            // before they index into it.
            QTest::qFail("a sound block is not long-form and right before a SwfCode::ShowFrame", __FILE__, __LINE__);
            return {};
        }
        blocks << soundBlockOf(tag);
    }
    return blocks;
}

// The filler numbers of the whole frames in a block's MP3 data.
QList<int> frameNumbers(const QByteArray &mp3, const Mp3Format &format)
{
    QList<int> numbers;
    // The data must start on a frame boundary and format.length must be above zero, or the loop
    // would never end. Empty data gives an empty list.
    for (qsizetype at = 0; at < mp3.size(); at += format.length)
        numbers << mp3FrameIndex(mp3.mid(at, format.length));
    return numbers;
}

// Consecutive numbers from first on: range(2, 3) is 2, 3, 4, and a count of zero gives an empty
// list.
QList<int> range(int first, int count)
{
    QList<int> numbers;
    for (int i = 0; i < count; ++i)
        numbers << first + i;
    return numbers;
}

} // namespace

// Each test builds a SWF in memory, has its sound rewritten and compares the parsed tags. The
// expected numbers rest on R, the MP3 frames per SWF frame: sample rate / (SWF frame rate *
// samples per MP3 frame), for example 44100 / (15 * 1152) = 2.55208.
class TestFixSWFSound : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void recut_data();
    void recut();
    void streamHeadAfterShowFrames();
    void headWithoutBlocks();
    void mp3DataRunsOut();
    void markerBeforeEveryRecorderTag();
    void everyOtherTagIsCopiedUnchanged();
    void inputBlocksBeforeTheHeadAreDropped();

private:
    // Repairs bytes in a file of their own and returns the result.
    QByteArray repaired(const QByteArray &input);

    std::unique_ptr<QTemporaryDir> m_dir;
};

// Runs before every test function and every data row, so no row sees files from another. Replacing
// m_dir deletes the previous folder, and a failure here skips the test.
void TestFixSWFSound::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

QByteArray TestFixSWFSound::repaired(const QByteArray &input)
{
    const QString path = m_dir->filePath(QStringLiteral("video.swf"));
    if (!writeFile(path, input))
        return {};
    // The repair replaces the file in place, which is why the result is read back from the same
    // path.
    const int result = repairFile(path, Backup::None);
    // Any result other than Fixed counts as a failure, so inputs that the repair leaves alone
    // cannot be tested through this helper.
    if (result != Fixed) {
        QTest::qFail(qPrintable(QStringLiteral("repair gave %1").arg(result)), __FILE__, __LINE__);
        return {};
    }
    return readFile(path);
}

void TestFixSWFSound::recut_data()
{
    QTest::addColumn<SwfBuilder::Rate>("rate");
    QTest::addColumn<Mp3Format>("format");
    // Raw 8.8 fixed point, with the whole frames per second in the high byte: 0x0F00 is 15 and
    // 0x0C00 is 12.
    QTest::addColumn<quint16>("frameRate");
    QTest::addColumn<int>("samplesPerFrame");
    // Block n, counted from 0, gets floor((n + 1)R) - floor(nR) frames. With R = 2.55208 the
    // floors run 0, 2, 5, 7, 10, which gives 2, 3, 2, 3.
    QTest::addColumn<QList<int>>("framesPerBlock");
    // The fraction of nR in samples, cut to a whole number: 0.55208 * 1152 = 636 for block 1. In
    // the 12 fps row, 437, 875, 1094 and 380 are also one below the exact value, while 657 and 162
    // are exact.
    QTest::addColumn<QList<int>>("seekSamples");

    QTest::newRow("15 fps at 44100") << SwfBuilder::Rate44100 << Mp3Format::mpeg1_44k() << quint16(0x0F00) << 1152
                                     << QList<int> { 2, 3, 2, 3, 2, 3, 2, 3 }
                                     << QList<int> { 0, 636, 120, 756, 240, 876, 360, 996 };
    QTest::newRow("15 fps at 22050") << SwfBuilder::Rate22050 << Mp3Format::mpeg2_22k() << quint16(0x0F00) << 576
                                     << QList<int> { 2, 3, 2, 3, 2, 3, 2, 3 }
                                     << QList<int> { 0, 318, 60, 378, 120, 438, 180, 498 };
    // The ratio rounded to a double gives 218 at frame 2, not the exact 219.
    QTest::newRow("12 fps at 44100") << SwfBuilder::Rate44100 << Mp3Format::mpeg1_44k() << quint16(0x0C00) << 1152
                                     << QList<int> { 3, 3, 3, 3, 3, 4, 3, 3 }
                                     << QList<int> { 0, 218, 437, 657, 875, 1094, 162, 380 };
}

void TestFixSWFSound::recut()
{
    QFETCH(SwfBuilder::Rate, rate);
    QFETCH(Mp3Format, format);
    QFETCH(quint16, frameRate);
    QFETCH(int, samplesPerFrame);
    QFETCH(QList<int>, framesPerBlock);
    QFETCH(QList<int>, seekSamples);

    // More MP3 data than eight frames need: the rest is not written.
    SwfBuilder input;
    input.frameRateRaw(frameRate).recorderInfo("04.2.1").soundHead2(SwfBuilder::Mp3, rate);
    // The rows use up 20, 20 and 25 of these 30 frames.
    damagedBlocksAndFrames(input, mp3Frames(0, 30, format), 8).end();

    const QList<SoundBlock> blocks = newBlocks(readSwf(repaired(input.bytes())));
    QCOMPARE(blocks.size(), framesPerBlock.size());
    // Carried across the blocks, so a frame lost, repeated or swapped at a block boundary fails
    // the comparison.
    int next = 0;
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        const SoundBlock &block = blocks.at(i);
        QCOMPARE(frameNumbers(block.mp3, format), range(next, framesPerBlock.at(i)));
        QCOMPARE(int(block.sampleCount), framesPerBlock.at(i) * samplesPerFrame);
        QCOMPARE(int(block.seekSamples), seekSamples.at(i));
        next += framesPerBlock.at(i);
    }
}

void TestFixSWFSound::streamHeadAfterShowFrames()
{
    // Frames 1 and 2 come before the head and get no block; frame 3 gets
    // floor(3R) - floor(2R) = 2 frames from the start of the stream, with
    // SeekSamples of frame 3.
    SwfBuilder input;
    input.frameRate(15).recorderInfo("04.2.1").showFrame().showFrame().soundHead2(SwfBuilder::Mp3,
                                                                                   SwfBuilder::Rate44100);
    damagedBlocksAndFrames(input, mp3Frames(0, 10), 2).end();

    const SwfFile output = readSwf(repaired(input.bytes()));
    // The marker and the RecorderInfo take positions 0 and 1, so the two early frames stand at 2
    // and 3, with no block between them.
    QCOMPARE(output.tags.at(2).code, SwfCode::ShowFrame);
    QCOMPARE(output.tags.at(3).code, SwfCode::ShowFrame);
    const QList<SoundBlock> blocks = newBlocks(output);
    QCOMPARE(blocks.size(), 2);
    QCOMPARE(frameNumbers(blocks.at(0).mp3, Mp3Format::mpeg1_44k()), range(0, 2));
    QCOMPARE(int(blocks.at(0).seekSamples), 120);
    // floor(4R) - floor(3R) = 10 - 7 = 3 frames, following on from the two in the first block.
    QCOMPARE(frameNumbers(blocks.at(1).mp3, Mp3Format::mpeg1_44k()), range(2, 3));
    QCOMPARE(int(blocks.at(1).seekSamples), 756);
}

// A head alone is enough: each frame after it gets a block, even with no MP3 data to put in.
void TestFixSWFSound::headWithoutBlocks()
{
    const QByteArray input = SwfBuilder()
                                     .recorderInfo("04.2.1")
                                     .soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100)
                                     .showFrame()
                                     .showFrame()
                                     .end()
                                     .bytes();

    const SwfFile output = readSwf(repaired(input));
    const QList<SoundBlock> blocks = newBlocks(output);
    QCOMPARE(blocks.size(), 2);
    for (const SoundBlock &block : blocks) {
        QCOMPARE(block.mp3.size(), 0);
        QCOMPARE(block.sampleCount, quint16(0));
    }
    // SeekSamples depends on the frame's position and not on the data. 636 is the 15 fps value, so
    // this relies on the builder's default frame rate.
    QCOMPARE(blocks.at(1).seekSamples, quint16(636));
}

void TestFixSWFSound::mp3DataRunsOut()
{
    // Four frames for blocks that want 2, 3, 2, 3: the second block gets the
    // two that are left, later blocks none, with SeekSamples still counted.
    SwfBuilder input;
    input.frameRate(15).recorderInfo("04.2.1").soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100);
    damagedBlocksAndFrames(input, mp3Frames(0, 4), 4).end();

    const QList<SoundBlock> blocks = newBlocks(readSwf(repaired(input.bytes())));
    QCOMPARE(blocks.size(), 4);
    const QList<int> expectedFrames[] = { range(0, 2), range(2, 2), {}, {} };
    const quint16 expectedSeek[] = { 0, 636, 120, 756 };
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(frameNumbers(blocks.at(i).mp3, Mp3Format::mpeg1_44k()), expectedFrames[i]);
        // The count follows the frames really written: the second block has 2 * 1152 = 2304, not
        // the 3456 of the three it wanted.
        QCOMPARE(int(blocks.at(i).sampleCount), int(expectedFrames[i].size()) * 1152);
        QCOMPARE(blocks.at(i).seekSamples, expectedSeek[i]);
    }
}

void TestFixSWFSound::markerBeforeEveryRecorderTag()
{
    const QByteArray input = SwfBuilder()
                                     .recorderInfo("04.2.1")
                                     .soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100)
                                     .soundBlock(mp3Frames(0, 2))
                                     .showFrame()
                                     .recorderInfo("04.2.2")
                                     .end()
                                     .bytes();

    const SwfFile output = readSwf(repaired(input));
    QList<quint16> codes;
    for (const SwfTag &tag : output.tags)
        codes << tag.code;
    // The closing 0 is the End tag. The second RecorderInfo gets a marker of its own although no
    // sound follows it.
    QCOMPARE(codes, (QList<quint16> { SwfCode::SoundFixedMarker, SwfCode::RecorderInfo, SwfCode::SoundStreamHead2, SwfCode::SoundStreamBlock, SwfCode::ShowFrame, SwfCode::SoundFixedMarker, SwfCode::RecorderInfo, 0 }));
    QCOMPARE(output.tags.at(0).body, QByteArray());
    // An empty body would fit the short header form, so the long form has to be checked
    // separately.
    QVERIFY(output.tags.at(0).longHeader);
    // The marker moves the first RecorderInfo from position 0 to 1.
    QCOMPARE(output.tags.at(1).body, readSwf(input).tags.at(0).body);
}

void TestFixSWFSound::everyOtherTagIsCopiedUnchanged()
{
    // A sprite carries a tag stream of its own inside its body; those nested
    // blocks and frames are not the file's and must pass untouched, as must
    // a SoundStreamHead and any unknown tag.
    const QByteArray nestedTags =
            SwfBuilder().soundBlock(mp3Frames(90, 1)).showFrame().end().bytes().mid(21);
    const QByteArray sprite = hex("0100 0100") + nestedTags;
    const QByteArray input = SwfBuilder()
                                     .recorderInfo("04.2.1")
                                     .tag(9, hex("FFFFFF"))
                                     .soundHead(SwfBuilder::Mp3, SwfBuilder::Rate44100)
                                     .soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100)
                                     .soundBlock(mp3Frames(0, 3))
                                     .longTag(39, sprite)
                                     .showFrame()
                                     .end()
                                     .bytes();

    const SwfFile before = readSwf(input);
    const SwfFile after = readSwf(repaired(input));
    QCOMPARE(before.tags.size(), 8);
    // The marker and the new block come in and the old block goes: 8 + 2 - 1 = 9.
    QCOMPARE(after.tags.size(), 9);
    // Pairs of input and output positions. Input tag 4, the old block, is left out; its removal
    // cancels the marker's shift, so the sprite stays at 5.
    const int unchanged[][2] = { { 0, 1 }, { 1, 2 }, { 2, 3 }, { 3, 4 }, { 5, 5 }, { 6, 7 }, { 7, 8 } };
    for (const auto &pair : unchanged) {
        QCOMPARE(after.tags.at(pair[1]).code, before.tags.at(pair[0]).code);
        QCOMPARE(after.tags.at(pair[1]).body, before.tags.at(pair[0]).body);
    }
    // The new block comes after the sprite, directly before the ShowFrame, though the input block
    // stood ahead of the sprite.
    QCOMPARE(after.tags.at(6).code, SwfCode::SoundStreamBlock);
}

void TestFixSWFSound::inputBlocksBeforeTheHeadAreDropped()
{
    // The analysis never passes such a file on to the rewrite (it stops at
    // the stray block), so the pass is driven directly here.
    const QString input = m_dir->filePath(QStringLiteral("in.swf"));
    const QString output = m_dir->filePath(QStringLiteral("out.swf"));
    QVERIFY(writeFile(input, SwfBuilder()
                                     .soundBlock(mp3Frames(50, 1))
                                     .soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100)
                                     .soundBlock(mp3Frames(60, 1))
                                     .showFrame()
                                     .end()
                                     .bytes()));

    CFixSWFSound fix;
    // These fields stand in for the results of the analysis: R for 15 fps at 44100 and a stream of
    // three MP3 frames.
    fix.m_readMP3.m_nSamplesPerFrame = 1152;
    fix.m_readMP3.m_dFramesPerSWFFrame = 2.5520833333333335;
    fix.m_readMP3.m_mp3Stream.WriteArray(mp3Frames(0, 3));
    // Back to the start, so that SaveAs reads from the first frame.
    fix.m_readMP3.m_mp3Stream.Seek(0);
    QVERIFY(fix.SaveAs(input, output));

    const SwfFile written = readSwf(readFile(output));
    QList<quint16> codes;
    for (const SwfTag &tag : written.tags)
        codes << tag.code;
    // Without a RecorderInfo in the input, no marker is written.
    QCOMPARE(codes, (QList<quint16> { SwfCode::SoundStreamHead2, SwfCode::SoundStreamBlock, SwfCode::ShowFrame, 0 }));
    // Frames 0 and 1 come from the prepared stream; 50 or 60 here would mean that input block data
    // had leaked through. floor(R) = 2, so the third frame stays unused.
    QCOMPARE(frameNumbers(soundBlockOf(written.tags.at(1)).mp3, Mp3Format::mpeg1_44k()), range(0, 2));
}

QTEST_GUILESS_MAIN(TestFixSWFSound)
#include "tst_fixswfsound.moc"
