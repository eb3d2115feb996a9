// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/blocktiming.h"

#include <cmath>

namespace {

// No real recording comes anywhere near this many frames.
constexpr double Bound = 4611686018427387904.0; // 2^62

// Truncates toward zero. Converting a double that is not finite or lies
// outside the target's range is undefined in C++, so those give 0 or the
// nearest bound instead.
qint64 truncated(double value)
{
    if (!std::isfinite(value))
        return 0;
    if (value >= Bound)
        return qint64(Bound);
    if (value <= -Bound)
        return -qint64(Bound);
    return qint64(value);
}

} // namespace

BlockTiming blockTimingForFrame(qint64 frameNumber, double framesPerSWFFrame, int samplesPerFrame)
{
    const double start = double(frameNumber - 1) * framesPerSWFFrame;
    const double end = double(frameNumber) * framesPerSWFFrame;
    BlockTiming timing;
    // Where both lie in [0, 2^62), as for every real recording, floor and
    // trunc are the conversion to an integer, and the integer converted back
    // is trunc exactly (it is a double's integral part): the same results
    // without a call into the maths library for each, which a repair that
    // times every frame several times noticed.
    if (start >= 0 && end >= start && end < Bound) {
        const qint64 first = qint64(start);
        timing.seekSamples = truncated((start - double(first)) * double(samplesPerFrame));
        timing.firstFrame = first;
        const qint64 last = qint64(end);
        timing.frameCount = last > first ? last - first : 0;
        return timing;
    }
    // What fmod(start, 1.0) gives, the subtraction being exact, at a
    // fraction of its cost: the repair times every frame several times.
    const double fraction = start - std::trunc(start);

    timing.seekSamples = truncated(fraction * double(samplesPerFrame));
    timing.firstFrame = truncated(std::floor(start));
    const qint64 lastFrame = truncated(std::floor(end));
    timing.frameCount = lastFrame > timing.firstFrame ? lastFrame - timing.firstFrame : 0;
    return timing;
}
