// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QtGlobal>

// The SWF tag codes the sound repair reads and writes, shared by the analysis
// and the rewriting pass so that both agree on what a tag is.
enum SoundTagCode : quint16 {
    // Announces the stream the way old players expect; the repair leaves it
    // alone, so a stream announced only by it counts as having no head.
    TagSoundStreamHead = 18,
    // One SWF frame's share of the stream: SampleCount (UI16), SeekSamples
    // (SI16), then whole MP3 frames.
    TagSoundStreamBlock = 19,
    // The stream head the repair works from: codec, sample rate, timing.
    TagSoundStreamHead2 = 45,
    // Private tag of the recorder; its last six bytes carry its version.
    TagRecorderInfo = 700,
    // Private tag written by the repair; its presence marks a repaired file.
    TagSoundFixedMarker = 706,
};
