// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "repair/fixoptions.h"
#include "repair/fixresult.h"

#include <QtGlobal>

// What the analysis of a file recorded, as far as judging the file goes.
struct AnalysisRecord
{
    // From the recorder's tag, e.g. 501 for "05.0.1"; 0 when there is none.
    qint32 producerVersion = 0;
    bool isCapturonVideo = false;
    // The repair's marker tag was met: repaired before.
    bool alreadyFixed = false;
    bool hasStreamHead = false;
    bool isMP3 = false;
};

// The verdict on a file from what its analysis recorded, before anything is
// written: the first rule that applies decides, in this order.
//
//   recorder version 501 or later           Fixed (it cut its sound right)
//   no recorder tag                         NotCapturonVideo
//   repaired marker                         Fixed
//   no stream head                          NoAudio
//   the head is not MP3                     NoMP3Data
//   otherwise                               NotFixed: the file needs repair
//
// NotFixed in repair mode means "go on and repair it"; the mode does not
// change the verdict, only what the caller does with it.
FixResult verdictFor(const AnalysisRecord &record);
