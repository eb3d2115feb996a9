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
// the moment it exists under its name until it is renamed or removed. But a
// lock does not reach every view of a folder (a FUSE pass-through, a network
// share seen by two machines), so a file that can be locked is not yet
// certainly dead: it is removed only when it can be locked (or the file
// system cannot lock at all) and has not been written for
// StaleAfterSeconds, which no live run comes near, since it writes its
// file without long pause from creation to rename. Only runs that repair
// clean up: a run that only looks writes and removes nothing.

// The full path of a new temporary name in folder (not created).
QString TemporaryFilePath(const QString &folder);

// True for a name made by TemporaryFilePath (the name alone, no folder).
bool IsTemporaryFileName(const QString &name);

// Creates a new temporary file in folder with permission bits mode, open for
// reading and writing and locked as a live run's; path gets its name.
// Returns the descriptor, or -1 with errno set.
int CreateTemporaryFile(const QString &folder, int mode, QString &path);

// How long a temporary file must lie unwritten before it is taken for a
// leftover.
constexpr qint64 StaleAfterSeconds = 60 * 60;

// Removes the temporary file called name in the folder open as folderFd when
// it is certainly dead (see above). Failures are ignored: a leftover that cannot be
// removed now is tried again by a later run.
void RemoveDeadTemporaryFile(int folderFd, const QByteArray &name);

// The same for every temporary file in folder. Looks at a folder only once
// per process: a batch saves thousands of files in one folder and must not
// read the folder again for each of them. Listing a folder (the walk) cleans
// it every time instead.
void RemoveDeadTemporaryFiles(const QString &folder);

} // namespace FileSafety
