#pragma once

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

// Result of copyFile.
enum CopyResult : int {
    CopyFailed = -1, // removing the old target or copying failed
    CopyDeclined = 0, // the target exists and was left alone
    CopyMade = 1,
};

// Copies source to target. When target exists: with askOverwrite the user is
// asked (see overwritequestion.h) and a yes replaces it; otherwise, or on no,
// nothing is copied.
int copyFile(const QString &source, const QString &target, bool askOverwrite);
