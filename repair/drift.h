// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QList>
#include <QPointF>
#include <QString>

// How far a recording's sound runs from its picture.
//
// At the end of every SWF frame from the stream head on, the MP3 frames that
// the blocks so far delivered whole are set against the frames the picture's
// timing places up to there (the blocks of a correct cut hold exactly
// those). The difference, turned into milliseconds of sound, is the drift:
// positive when the sound runs ahead of the picture, negative when it lags
// or has run out. A repaired recording drifts by 0 for as long as its sound
// lasts.
struct DriftReport
{
    // False where there was nothing to measure: no MP3 stream head, no frame
    // after it, or no frame rate.
    bool measured = false;
    // The drift of the largest size, with its sign, and when: seconds into
    // the recording, at the end of the SWF frame where it was first reached.
    double maxMs = 0;
    double atSeconds = 0;
    // At the end of the last SWF frame.
    double endMs = 0;
    // One MP3 frame's time, the finest step the sound can be placed by: a
    // drift within it is as good as a repair can make.
    double mp3FrameMs = 0;
    // The drift over the recording, (seconds, ms), for a plot: at most about
    // a thousand points, each the largest drift by size in its stretch of
    // frames, so that no spike is smoothed away, and the last frame's.
    QList<QPointF> curve;
};

// Collects a DriftReport frame by frame, in memory that stays the same
// however long the recording.
class DriftMeter
{
public:
    // secondsPerFrame: one SWF frame's time; msPerMP3Frame: one MP3 frame's.
    void Start(double secondsPerFrame, double msPerMP3Frame);
    // SWF frame number frame (1-based) ends with delivered MP3 frames in, of
    // which the picture's timing places placed.
    void AddFrame(qint64 frame, qint64 delivered, qint64 placed);
    DriftReport Report() const;

private:
    static constexpr int CurvePoints = 512;

    bool m_started = false;
    double m_secondsPerFrame = 0;
    double m_msPerMP3Frame = 0;
    DriftReport m_report;
    // Frames per point of the curve, doubled whenever the curve fills.
    qint64 m_stride = 1;
    qint64 m_inBucket = 0;
    QPointF m_bucketExtreme;
    double m_lastSeconds = 0;
};

// The words a window gives a drift: "the sound drifts up to 2.4 s from the
// picture, 41 min into the recording"; empty when not measured.
QString driftText(const DriftReport &drift);
