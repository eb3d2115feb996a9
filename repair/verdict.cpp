// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/verdict.h"

namespace {
// Recorders from this version on cut their sound correctly.
constexpr qint32 FirstSoundSafeVersion = 501;
} // namespace

FixResult verdictFor(const AnalysisRecord &record)
{
    if (record.producerVersion >= FirstSoundSafeVersion)
        return Fixed;
    if (!record.isCapturonVideo)
        return NotCapturonVideo;
    if (record.alreadyFixed)
        return Fixed;
    if (!record.hasStreamHead)
        return NoAudio;
    if (!record.isMP3)
        return NoMP3Data;
    return NotFixed;
}
