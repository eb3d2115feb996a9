// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "repair/fixoptions.h"
#include "repair/fixresult.h"

#include <QByteArray>
#include <QString>

// The promises the per-file procedure makes about a user's file, whatever
// the file holds, checked in one place for every test and for the fuzzer
// (which is why this needs no QtTest):
// - analysis answers 0 to 6 and changes nothing;
// - a repair answers 0 to 8 and changes the file only when it answers
//   "Fixed", with the backup asked for made first, holding the file as it
//   was;
// - a rewritten file never analyses as needing repair (it analyses as
//   "Fixed", or as no recorder video when its recorder tag lies beyond
//   where analysis looks), and repairing it again answers "Fixed" and
//   changes nothing;
// - nothing is left in the folder but the file and its backup.

struct SafetyRun
{
    FixResult analysed = Unknown;
    FixResult repaired = Unknown;
    bool backupMade = false;
    // The repair rewrote the file.
    bool rewritten = false;
    // The analysis of the rewritten file; Unknown when it was not rewritten.
    FixResult analysedAfter = Unknown;
};

// Writes bytes to path, whose folder must hold nothing else, and runs the
// procedure over it as the front ends do. Returns the first promise broken,
// in words, or an empty string; run, when given, gets what was answered.
// The folder holds the file (and its backup) afterwards.
QString checkFileSafety(const QString &path, const QByteArray &bytes, Backup backup, SafetyRun *run = nullptr);
