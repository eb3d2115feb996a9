// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

// Small helpers on path strings. Paths travel through the program in the
// platform's native form, and these helpers split at the native separator
// only; they never touch the file system.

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

// The backup rule, in one place for the repair that makes backups and the
// walks that leave them out.
//
// Where a repair keeps the copy of the file at path: NAME_bk.swf beside
// NAME.swf. path ends in ".swf" in some letter case.
QString backupPath(const QString &path);

// For a file name (no folder) of the form NAME_bk.swf, the suffix in any
// letter case: the name of the original it would be the backup of, NAME.swf;
// otherwise an empty string. Folders on FAT, exFAT and NTFS drives ignore
// letter case, so a backup written as Talk_bk.swf may be listed later as
// talk_BK.SWF: the letter case of the result says nothing.
QString backupOriginalName(const QString &name);

// Whether the file named backupName is, by its name, the backup of the file
// named originalName in the same folder: the names differ by the backup
// suffix only, letter case not counted.
bool isBackupOf(const QString &backupName, const QString &originalName);
