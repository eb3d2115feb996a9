// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/drift.h"
#include "repair/fixresult.h"
#include "repair/repairfile.h"
#include "support/mp3builder.h"
#include "support/swfbuilder.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// At 19.140625 fps (4900 / 256) and 44100 Hz one SWF frame lasts 2304
// samples: exactly two MP3 frames of 1152, so the timing places 2, 4, 6 ...
// frames by the ends of frames 1, 2, 3 ...
constexpr quint16 TwoFramesPerFrame = 4900;
constexpr double MsPerMP3Frame = 1152 * 1000.0 / 44100;
constexpr double SecondsPerFrame = 256.0 / 4900;

// A recording of one block per SWF frame, block i holding frames[i] whole
// MP3 frames, numbered on from the last.
QByteArray recordingDealing(const QList<int> &frames)
{
    SwfBuilder swf;
    swf.frameRateRaw(TwoFramesPerFrame).recorderInfo("04.2.1").soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100);
    int next = 0;
    for (const int count : frames) {
        swf.soundBlock(mp3Frames(next, count)).showFrame();
        next += count;
    }
    return swf.end().bytes();
}

} // namespace

class TestDrift : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void measuredBeforeAndAfter_data();
    void measuredBeforeAndAfter();
    void longRecordingKeepsItsSpike();
    void driftAfterIsTheRepairedFilesOwn_data();
    void driftAfterIsTheRepairedFilesOwn();
    void unchangedBlocksReadTheSameTwice();
    void words_data();
    void words();

private:
    QTemporaryDir m_dir;
};

void TestDrift::initTestCase()
{
    installZlib();
    QVERIFY(m_dir.isValid());
}

void TestDrift::measuredBeforeAndAfter_data()
{
    QTest::addColumn<QList<int>>("blocks"); // whole MP3 frames per SWF frame
    // In MP3 frames: the largest drift, the SWF frame where it is first
    // reached, and the drift at the end; before and after the repair.
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("maxAfter");
    QTest::addColumn<int>("atAfter");
    QTest::addColumn<int>("endAfter");

    // Delivered 2 4 6 8 against 2 4 6 8.
    QTest::newRow("all blocks whole") << QList<int> { 2, 2, 2, 2 } << 0 << 1 << 0 << 0 << 1 << 0;
    // 1 4 5 8: one frame behind at every odd frame.
    QTest::newRow("one frame late every second frame") << QList<int> { 1, 3, 1, 3 } << -1 << 1 << 0 << 0 << 1 << 0;
    // 8 8 8 8: six frames ahead at first, caught up by the end.
    QTest::newRow("sound front-loaded") << QList<int> { 8, 0, 0, 0 } << 6 << 1 << 0 << 0 << 1 << 0;
    // 3 6 9 12 against 2 4 6 8; the repair cuts to the picture and drops
    // the 4 frames it has no time for.
    QTest::newRow("stream longer than the picture") << QList<int> { 3, 3, 3, 3 } << 4 << 4 << 4 << 0 << 1 << 0;
    // 2 4 5 5 against 2 4 6 8: the sound runs out, before and after.
    QTest::newRow("stream shorter than the picture") << QList<int> { 2, 2, 1, 0 } << -3 << 4 << -3 << -3 << 4 << -3;
}

// The drift a file had, as an analysis that reads it whole measures it,
// and as a repair measures it before and after, against figures worked out
// from the blocks by hand.
void TestDrift::measuredBeforeAndAfter()
{
    QFETCH(QList<int>, blocks);
    QFETCH(int, max);
    QFETCH(int, at);
    QFETCH(int, end);
    QFETCH(int, maxAfter);
    QFETCH(int, atAfter);
    QFETCH(int, endAfter);

    const QString path = m_dir.filePath(QStringLiteral("lecture.swf"));
    QVERIFY(writeFile(path, recordingDealing(blocks)));
    const auto check = [](const DriftReport &drift, int frames, int frame, int endFrames) {
        QVERIFY(drift.measured);
        QCOMPARE(drift.maxMs, frames * MsPerMP3Frame);
        QCOMPARE(drift.atSeconds, frame * SecondsPerFrame);
        QCOMPARE(drift.endMs, endFrames * MsPerMP3Frame);
        QCOMPARE(drift.curve.size(), 4);
    };

    check(measureDrift(path), max, at, end);
    const FixOutcome outcome = fixFile(path, { FixMode::Repair, Backup::None, {}, {} });
    QCOMPARE(outcome.result, Fixed);
    QVERIFY(outcome.verified);
    check(outcome.drift, max, at, end);
    check(outcome.driftAfter, maxAfter, atAfter, endAfter);
    // The repaired file itself measures as the check measured it.
    check(measureDrift(path), maxAfter, atAfter, endAfter);
}

void TestDrift::driftAfterIsTheRepairedFilesOwn_data()
{
    QTest::addColumn<QList<int>>("blocks");
    QTest::addColumn<QByteArray>("tail"); // after the last whole frame

    // Each byte 02 begins a header of bitrate index 0 with padding: a
    // "frame" of one byte wherever four bytes are left to measure it.
    for (const int count : { 1, 2, 3 }) {
        QTest::addRow("%d one-byte pseudo-frames at the end, sound short", count)
                << QList<int> { 2, 2, 2, 1 } << QByteArray(count + 3, '\x02');
        QTest::addRow("%d one-byte pseudo-frames at the end, sound long", count)
                << QList<int> { 2, 2, 2, 2 } << QByteArray(count + 3, '\x02');
    }
    QTest::newRow("a cut-short frame at the end") << QList<int> { 2, 2, 2, 1 } << mp3Frame(99).left(200);
}

// What a repair reports as the drift after it is what the repaired file
// itself measures when it is analysed again, to the last digit.
void TestDrift::driftAfterIsTheRepairedFilesOwn()
{
    QFETCH(QList<int>, blocks);
    QFETCH(QByteArray, tail);

    SwfBuilder swf;
    swf.frameRateRaw(TwoFramesPerFrame).recorderInfo("04.2.1").soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100);
    int next = 0;
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        const QByteArray mp3 = mp3Frames(next, blocks.at(i)) + (i + 1 == blocks.size() ? tail : QByteArray());
        swf.soundBlock(mp3).showFrame();
        next += blocks.at(i);
    }
    const QString path = m_dir.filePath(QStringLiteral("pseudo.swf"));
    QVERIFY(writeFile(path, swf.end().bytes()));

    const FixOutcome outcome = fixFile(path, { FixMode::Repair, Backup::None, {}, {} });
    QCOMPARE(outcome.result, Fixed);
    QVERIFY(outcome.verified);
    const DriftReport again = measureDrift(path);
    QVERIFY(again.measured);
    QCOMPARE(outcome.driftAfter.maxMs, again.maxMs);
    QCOMPARE(outcome.driftAfter.atSeconds, again.atSeconds);
    QCOMPARE(outcome.driftAfter.endMs, again.endMs);
    QCOMPARE(outcome.driftAfter.curve, again.curve);
}

// A file whose sound changes rate at a second stream head, its blocks
// already cut as the repair cuts them (by the last head's timing): the
// repair leaves its blocks as they are, and the drift reads the same before
// and after it, measured by the timing the repair uses.
void TestDrift::unchangedBlocksReadTheSameTwice()
{
    // At 11025 Hz one SWF frame of this rate lasts one MP3 frame of 576
    // samples; at 44100 Hz, two of 1152.
    SwfBuilder swf;
    swf.frameRateRaw(TwoFramesPerFrame).recorderInfo("04.2.1").soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate11025);
    swf.soundBlock(mp3Frames(0, 2), 2304).showFrame();
    swf.soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100);
    for (int frame = 1; frame < 6; ++frame)
        swf.soundBlock(mp3Frames(2 * frame, 2), 2304).showFrame();
    const QString path = m_dir.filePath(QStringLiteral("two heads.swf"));
    QVERIFY(writeFile(path, swf.end().bytes()));

    const DriftReport before = measureDrift(path);
    const FixOutcome outcome = fixFile(path, { FixMode::Repair, Backup::None, {}, {} });
    QCOMPARE(outcome.result, Fixed);
    QVERIFY(outcome.verified);
    for (const DriftReport &drift : { before, outcome.drift, outcome.driftAfter, measureDrift(path) }) {
        QVERIFY(drift.measured);
        QCOMPARE(drift.maxMs, 0.0);
        QCOMPARE(drift.endMs, 0.0);
    }
    QCOMPARE(outcome.drift.curve, outcome.driftAfter.curve);
}

// Hours of frames make a curve of bounded size that still shows the one
// frame where the sound jumped ahead.
void TestDrift::longRecordingKeepsItsSpike()
{
    DriftMeter meter;
    meter.Start(0.1, 26.0);
    constexpr qint64 Frames = 100000;
    for (qint64 frame = 1; frame <= Frames; ++frame)
        meter.AddFrame(frame, 2 * frame + (frame == 77777 ? 9 : 0), 2 * frame);
    const DriftReport drift = meter.Report();
    QVERIFY2(drift.curve.size() <= 1024, qPrintable(QString::number(drift.curve.size())));
    QVERIFY(drift.curve.size() >= 512);
    QCOMPARE(drift.maxMs, 9 * 26.0);
    QCOMPARE(drift.atSeconds, 7777.7);
    bool spike = false;
    for (const QPointF &point : drift.curve)
        spike = spike || (point.y() == 9 * 26.0 && qFuzzyCompare(point.x(), 7777.7));
    QVERIFY(spike);
    QCOMPARE(drift.curve.last().x(), Frames * 0.1);
}

void TestDrift::words_data()
{
    QTest::addColumn<double>("maxMs");
    QTest::addColumn<double>("atSeconds");
    QTest::addColumn<QString>("text");

    QTest::newRow("none") << 0.0 << 12.0 << "the sound keeps to the picture throughout";
    QTest::newRow("ahead, in seconds and minutes")
            << 2400.0 << 41 * 60 + 5.0 << "the sound drifts up to 2.4 s ahead of the picture, 41 min into the recording";
    QTest::newRow("behind, in milliseconds and seconds")
            << -52.24 << 0.133 << "the sound drifts up to 52 ms behind the picture, 0.1 s into the recording";
}

void TestDrift::words()
{
    QFETCH(double, maxMs);
    QFETCH(double, atSeconds);
    QFETCH(QString, text);

    DriftReport drift;
    QCOMPARE(driftText(drift), QString());
    drift.measured = true;
    drift.maxMs = maxMs;
    drift.atSeconds = atSeconds;
    QCOMPARE(driftText(drift), text);
}

QTEST_GUILESS_MAIN(TestDrift)
#include "tst_drift.moc"
