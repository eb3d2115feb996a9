// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/blocktiming.h"

#include <cmath>

namespace {

// Truncates toward zero. Converting a double that is not finite or lies
// outside the target's range is undefined in C++, so those give 0 or the
// nearest bound instead; no real recording comes anywhere near 2^62 frames.
qint64 truncated(double value)
{
    constexpr double Bound = 4611686018427387904.0; // 2^62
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
    // What fmod(start, 1.0) gives, the subtraction being exact, at a
    // fraction of its cost: the repair times every frame several times.
    const double fraction = start - std::trunc(start);

    BlockTiming timing;
    timing.seekSamples = truncated(fraction * double(samplesPerFrame));
    timing.firstFrame = truncated(std::floor(start));
    const qint64 lastFrame = truncated(std::floor(end));
    timing.frameCount = lastFrame > timing.firstFrame ? lastFrame - timing.firstFrame : 0;
    return timing;
}
