// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QtGlobal>

// Which MP3 frames belong to SWF frame n, and where in them the SWF frame
// starts.
//
// With R MP3 frames per SWF frame, SWF frame n (1-based) spans the MP3 frames
// from floor((n - 1) * R) up to, not including, floor(n * R): the counts
// telescope, so the blocks of the first n frames together hold floor(n * R)
// frames. seekSamples is the number of samples from the start of the block's
// first MP3 frame to the start of the SWF frame.
//
// The arithmetic is IEEE double precision in a fixed order, each product
// rounded before the next step and every conversion truncating toward zero:
// which MP3 frame lands in which SWF frame depends on that order (at 12 fps
// and 44100 Hz the rounded R gives SeekSamples 218 where exact arithmetic
// gives 219). A value that is not finite, as at a frame rate of 0, counts as
// 0, so such a file gets empty blocks rather than undefined behaviour.
struct BlockTiming
{
    qint64 firstFrame = 0;
    qint64 frameCount = 0;
    qint64 seekSamples = 0;
};

BlockTiming blockTimingForFrame(qint64 frameNumber, double framesPerSWFFrame, int samplesPerFrame);
