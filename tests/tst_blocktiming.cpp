// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/blocktiming.h"

#include <QTest>

#include <limits>

namespace {
// MP3 frames per SWF frame as the analysis computes them from the header.
double ratio(double sampleRate, quint16 rawFrameRate, int samplesPerFrame)
{
    // The raw rate counts 1/256ths of a frame per second: 0x0F00 is 3840, which gives 15. A raw
    // rate of 0 makes the division below infinite.
    const double framesPerSecond = rawFrameRate * 0.00390625;
    return (sampleRate / framesPerSecond) / samplesPerFrame;
}
}

class TestBlockTiming : public QObject
{
    Q_OBJECT

private slots:
    void timing_data();
    void timing();
    void countsTelescope();
};

void TestBlockTiming::timing_data()
{
    QTest::addColumn<qint64>("frame");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<int>("samplesPerFrame");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<qint64>("seek");

    const double at15 = ratio(44100, 0x0F00, 1152);
    QCOMPARE(at15, 2.5520833333333335);
    // What is left of the start position after whole MP3 frames, in samples: frame 2 starts at
    // 2.552, and 0.552 of 1152 is 636.
    const qint64 seek15[] = { 0, 636, 120, 756, 240, 876, 360, 996 };
    // Nine starts for eight rows, because a row's count is the next start minus its own: frame 2
    // runs from floor(2.552) = 2 to floor(5.104) = 5, so it gets 3.
    const qint64 first15[] = { 0, 2, 5, 7, 10, 12, 15, 17, 20 };
    for (int n = 1; n <= 8; ++n) {
        QTest::addRow("15 fps 44100, frame %d", n)
                << qint64(n) << at15 << 1152 << first15[n - 1] << first15[n] - first15[n - 1] << seek15[n - 1];
        // Halving both the sample rate and the samples per frame keeps the ratio, so starts and
        // counts stay the same and only the seek halves, 636 to 318.
        QTest::addRow("15 fps 22050, frame %d", n)
                << qint64(n) << ratio(22050, 0x0F00, 576) << 576 << first15[n - 1]
                << first15[n] - first15[n - 1] << seek15[n - 1] / 2;
    }

    // The rounded ratio at 12 fps puts frame 2 at 218 samples where exact
    // arithmetic gives 219.
    const double at12 = ratio(44100, 0x0C00, 1152);
    QCOMPARE(at12, 3.1901041666666665);
    const qint64 seek12[] = { 0, 218, 437, 657, 875, 1094, 162, 380 };
    const qint64 first12[] = { 0, 3, 6, 9, 12, 15, 19, 22, 25 };
    for (int n = 1; n <= 8; ++n) {
        QTest::addRow("12 fps 44100, frame %d", n)
                << qint64(n) << at12 << 1152 << first12[n - 1] << first12[n] - first12[n - 1] << seek12[n - 1];
    }

    const double infinite = std::numeric_limits<double>::infinity();
    // Zero times infinity is not a number, while six times infinity is infinite. The two rows
    // cover both cases, and each must give an empty block at 0.
    QTest::newRow("frame rate 0, first frame") << qint64(1) << infinite << 1152 << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("frame rate 0, later frame") << qint64(7) << infinite << 1152 << qint64(0) << qint64(0) << qint64(0);

    // A frame rate of 1/256 frames per second: 9800 MP3 frames per SWF frame.
    QTest::newRow("slowest frame rate") << qint64(2) << ratio(44100, 1, 1152) << 1152 << qint64(9800)
                                        << qint64(9800) << qint64(0);
    // Far past 32 bits, still exact in a double.
    QTest::newRow("frame number past 32 bits") << (qint64(1) << 40) << 2.5 << 1152
                                               << (qint64(5) << 39) - 3 << qint64(3) << qint64(576);
    // The start is capped at 2^62, since 1e300 fits no integer. The block's end meets the same
    // cap, which leaves a count of 0.
    QTest::newRow("beyond any integer") << qint64(2) << 1e300 << 1152 << (qint64(1) << 62) << qint64(0)
                                        << qint64(0);
}

void TestBlockTiming::timing()
{
    // QFETCH finds a column by name and type, so these must match timing_data exactly. The local
    // ratio hides the helper function here.
    QFETCH(qint64, frame);
    QFETCH(double, ratio);
    QFETCH(int, samplesPerFrame);
    QFETCH(qint64, first);
    QFETCH(qint64, count);
    QFETCH(qint64, seek);

    const BlockTiming timing = blockTimingForFrame(frame, ratio, samplesPerFrame);
    QCOMPARE(timing.firstFrame, first);
    QCOMPARE(timing.frameCount, count);
    QCOMPARE(timing.seekSamples, seek);
}

void TestBlockTiming::countsTelescope()
{
    const double r = 3.1901041666666665;
    qint64 total = 0;
    for (qint64 n = 1; n <= 10000; ++n) {
        const BlockTiming timing = blockTimingForFrame(n, r, 1152);
        // The counts so far must add up to this block's start, so that blocks neither overlap nor
        // leave a gap.
        QCOMPARE(timing.firstFrame, total);
        total += timing.frameCount;
    }
    // Rounding must not build up over the run: 10000 * r is about 31901.04, so 31901 frames are
    // handed out.
    QCOMPARE(total, qint64(std::floor(10000 * r)));
}

QTEST_GUILESS_MAIN(TestBlockTiming)
#include "tst_blocktiming.moc"
