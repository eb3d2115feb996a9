// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>
#include <QtGlobal>

// What the per-file procedure found or did; stored with each listed file and
// shown as its status text. Its values are the numbers the command line's
// JSON output carries, so they never change.
enum FixResult : qint32 {
    Unknown = 0,
    NotCapturonVideo = 1,
    NoAudio = 2,
    NoMP3Data = 3,
    NotFixed = 4,
    Fixed = 5,
    NotSWF = 6,
    BackupFailed = 7,
    FixFailed = 8,
};

// The text a user sees for a result; empty for a value outside 0 to 8. The
// texts are not translated.
QString statusText(FixResult result);

// Whether "Fix Audio" works on a file with this status: files not looked at
// yet, files that need repair, and files whose backup or repair failed and
// may succeed on another try.
bool isRepairable(FixResult result);
