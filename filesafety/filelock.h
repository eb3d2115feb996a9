// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "filesafety/filestate.h"
#include "filesafety/openfile.h"

#include <QString>
#include <QtGlobal>

namespace FileSafety {

// An exclusive advisory lock on one file for the length of one repair, and
// a record of which file was locked.
//
// Two runs repairing one file at once (two command lines, or the window and
// a command line) would each back it up and rewrite it: the backup could end
// up holding the repaired bytes and the file two repaired markers. A run
// therefore takes this lock before it reads the file for a repair and holds
// it through the backup and the save; a second run does not wait but leaves
// the file alone.
//
// The lock sits on the file as it was opened. A rename over the path (the
// repair's own save, or another program's) gives the path a new file, so
// StillSame() asks whether the path still names the locked file, unchanged
// in size and modification time: only then may a repair built from what was
// read be written back.
//
// The file is opened for reading, without blocking, and only a regular file
// is locked: a FIFO named like a recording must not stall the run, nor be
// opened for writing. Where the file system locks only files open for
// writing (NFS), the regular file found is opened again for writing; a file
// that may not be written is then not locked, and errorString() says why.
// A file system that cannot lock at all leaves the state Failed, and
// errorString() names that (TryExclusiveLock).
class FileLock
{
public:
    enum class State {
        Locked,   // this run holds the file
        InUse,    // another run holds it
        NotAFile, // it is a folder, FIFO, device or socket, not a regular file
        Failed,   // it could not be opened or locked (errorString says which)
    };

    // links: whether a symbolic link at path is followed to the file it
    // names (a recording) or refused, as ELOOP (a backup).
    explicit FileLock(const QString &path, Links links = Links::Follow);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    State state() const { return m_state; }
    // Why the lock was not taken, in the system's words.
    const QString &errorString() const { return m_errorString; }
    // The errno of an open that failed (ENOENT: nothing is there); 0 when
    // the file was opened.
    int openError() const { return m_openError; }
    // The file as it was opened, for reading: every check and copy made
    // under the lock reads through it (a duplicate of it), never through the
    // path again, which another user may have pointed elsewhere meanwhile.
    // -1 when nothing was opened. Kept open also when the file system could
    // not lock it, so that the file can still be read.
    int descriptor() const { return m_handle; }

    // True while the path names the locked file and its size and
    // modification time are those seen when it was locked; otherwise false,
    // with why saying what changed.
    bool StillSame(QString *why = nullptr) const;

private:
    QString m_path;
    State m_state = State::Failed;
    QString m_errorString;
    int m_handle = -1;
    int m_openError = 0;
    // The file as it was locked: which file, and its size and times then.
    FileState m_locked;
};

} // namespace FileSafety
