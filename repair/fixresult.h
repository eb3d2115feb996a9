#pragma once

#include <QtGlobal>

// What the per-file procedure found or did; stored with each listed file and
// shown as its status text.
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
