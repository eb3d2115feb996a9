// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/drift.h"

#include <QLocale>

#include <cmath>

// Turns running counts of delivered and placed MP3 frames into a drift summary, a curve of bounded
// length and one English sentence. Start clears everything and must come first, since AddFrame
// ignores its input until then. AddFrame updates the extremes and folds frames into stretches, and
// Report completes a copy, so frames may still be added afterwards.
void DriftMeter::Start(double secondsPerFrame, double msPerMP3Frame)
{
    *this = DriftMeter();
    m_started = std::isfinite(secondsPerFrame) && std::isfinite(msPerMP3Frame);
    m_secondsPerFrame = secondsPerFrame;
    m_msPerMP3Frame = msPerMP3Frame;
}

void DriftMeter::AddFrame(qint64 frame, qint64 delivered, qint64 placed)
{
    if (!m_started)
        return;
    // Both counts are running totals, so 10 delivered against 12 placed at 26 ms each gives -52,
    // the sound lagging.
    const double ms = double(delivered - placed) * m_msPerMP3Frame;
    const double seconds = double(frame) * m_secondsPerFrame;
    // The strict comparison keeps the earliest of equal extremes; the first frame is taken even at
    // drift 0.
    if (!m_report.measured || std::abs(ms) > std::abs(m_report.maxMs)) {
        m_report.maxMs = ms;
        m_report.atSeconds = seconds;
    }
    m_report.measured = true;
    m_report.endMs = ms;
    m_lastSeconds = seconds;

    if (m_inBucket == 0 || std::abs(ms) > std::abs(m_bucketExtreme.y()))
        m_bucketExtreme = QPointF(seconds, ms);
    if (++m_inBucket < m_stride)
        return;
    m_report.curve.append(m_bucketExtreme);
    m_inBucket = 0;
    if (m_report.curve.size() < 2 * CurvePoints)
        return;
    // Full: every two neighbours become one, the larger by size.
    QList<QPointF> halved;
    halved.reserve(CurvePoints);
    // 1024 points pair up evenly into 512. The current stretch is empty here, so doubling the
    // stride leaves every point covering equally many frames.
    for (qsizetype i = 0; i + 1 < m_report.curve.size(); i += 2) {
        const QPointF &a = m_report.curve.at(i);
        const QPointF &b = m_report.curve.at(i + 1);
        halved.append(std::abs(b.y()) > std::abs(a.y()) ? b : a);
    }
    m_report.curve = halved;
    m_stride *= 2;
}

DriftReport DriftMeter::Report() const
{
    DriftReport report = m_report;
    report.mp3FrameMs = m_msPerMP3Frame;
    // The unfinished stretch goes into the copy only; m_report gets it once it is full.
    if (m_inBucket > 0)
        report.curve.append(m_bucketExtreme);
    // A stretch is shown by its extreme; the curve still ends where the
    // recording does.
    if (!report.curve.isEmpty() && report.curve.last().x() != m_lastSeconds)
        report.curve.append(QPointF(m_lastSeconds, report.endMs));
    return report;
}

QString driftText(const DriftReport &drift)
{
    if (!drift.measured)
        return QString();
    const QLocale numbers(QLocale::English, QLocale::UnitedStates);
    const double size = std::abs(drift.maxMs);
    // Anything smaller would be rounded to "0 ms" below.
    if (size < 0.5)
        return QStringLiteral("the sound keeps to the picture throughout");
    const QString amount = size < 1000 ? QStringLiteral("%1 ms").arg(numbers.toString(size, 'f', 0))
                                       : QStringLiteral("%1 s").arg(numbers.toString(size / 1000, 'f', 1));
    // Later times are rounded down: 59.9 gives "59 s", 119 gives "1 min".
    const double seconds = drift.atSeconds;
    // Early in a recording a tenth of a second tells more than a minute.
    const QString when = seconds < 10 ? QStringLiteral("%1 s").arg(numbers.toString(seconds, 'f', 1))
            : seconds < 60            ? QStringLiteral("%1 s").arg(numbers.toString(std::floor(seconds), 'f', 0))
                           : QStringLiteral("%1 min").arg(numbers.toString(std::floor(seconds / 60), 'f', 0));
    const QString way = drift.maxMs > 0 ? QStringLiteral("ahead of") : QStringLiteral("behind");
    return QStringLiteral("the sound drifts up to %1 %2 the picture, %3 into the recording").arg(amount, way, when);
}
