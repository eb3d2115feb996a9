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

// Where a repair keeps the copy of the file at path: NAME_bk.swf beside
// NAME.swf. path ends in ".swf" in some letter case.
QString backupPath(const QString &path);
