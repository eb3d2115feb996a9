// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "repair/overwritequestion.h"

#include <QString>

// Small helpers on path strings. Paths travel through the program in the
// platform's native form, and these helpers split at the native separator
// only; apart from copyFile they never touch the file system.

// path with every '/' turned into the native separator.
QString nativePath(const QString &path);

// nativePath(path) ending in exactly one separator, ready to have a name
// appended; a root that already ends in one keeps it.
QString folderPrefix(const QString &path);

// The part after the last separator; the whole path when there is none.
QString pathFileName(const QString &path);

// The text after the last '.' of the file name; empty when it has none. A dot
// in a folder name does not count.
QString pathSuffix(const QString &path);

// Where a repair keeps the copy of the file at path: NAME_bk.swf beside
// NAME.swf. path ends in ".swf" in some letter case.
QString backupPath(const QString &path);

// Result of copyFile.
enum CopyResult : int {
    CopyFailed = -1,  // the old target could not be removed, or the copy failed
    CopyDeclined = 0, // the target exists and was left alone
    CopyMade = 1,
};

// Copies source to target, for a backup that must be trustworthy: the copy is
// flushed to the disk before this returns, and a copy that fails half-way is
// removed again. When target exists, askOverwrite decides (an empty question
// keeps it); a yes replaces it. A target that is the source itself, under
// another name or through a link, is never removed or written: that copy
// fails. On failure or decline, reason (when given) says why in the system's
// words.
CopyResult copyFile(const QString &source, const QString &target, const OverwriteQuestion &askOverwrite,
                    QString *reason = nullptr);
