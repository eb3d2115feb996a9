// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QString>

namespace FileSafety {

// Temporary files of a save are named so that a later run recognises them:
// ".sonarell-<random>.tmp" in the destination's folder. The name is short on
// purpose: a destination whose own name is near the file-system limit of 255
// bytes still gets a temporary file beside it.
//
// A run that is killed between writing and renaming leaves such a file. The
// run that writes one holds an exclusive lock on it (TryExclusiveLock) from
// the moment it exists under its name until it is renamed or removed, so a
// temporary file that can be locked belongs to no live run, however new it
// is, and is removed. Where the file system cannot lock, or the file cannot
// be opened to be locked, liveness cannot be told: such a file is removed
// only once it has not been written for UnlockedStaleAfterSeconds, since a
// live run writes its file without pause from creation to rename.

// The full path of a new temporary name in folder (not created).
QString TemporaryFilePath(const QString &folder);

// True for a name made by TemporaryFilePath (the name alone, no folder).
bool IsTemporaryFileName(const QString &name);

// Creates a new temporary file in folder with permission bits mode, open for
// reading and writing and locked as a live run's; path gets its name.
// Returns the descriptor, or -1 with errno set.
int CreateTemporaryFile(const QString &folder, int mode, QString &path);

// How long a temporary file that cannot be locked must lie unwritten before
// it is taken for a leftover.
constexpr qint64 UnlockedStaleAfterSeconds = 60 * 60;

// Removes the temporary file called name in the folder open as folderFd when
// no live run holds it. Failures are ignored: a leftover that cannot be
// removed now is tried again by a later run.
void RemoveDeadTemporaryFile(int folderFd, const QByteArray &name);

// The same for every temporary file in folder. Looks at a folder only once
// per process: a batch saves thousands of files in one folder and must not
// read the folder again for each of them. Listing a folder (the walk) cleans
// it every time instead.
void RemoveDeadTemporaryFiles(const QString &folder);

} // namespace FileSafety
