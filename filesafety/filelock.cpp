// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/filelock.h"

#include "filesafety/exclusivelock.h"

#include <cerrno>

namespace FileSafety {

namespace {

// The same file, with the same size and modification time as when it was
// locked: what a repair built from what it read may be written back over.
bool unchanged(const FileState &locked, const FileState &now)
{
    return locked.sameFile(now) && locked.size == now.size && locked.modifiedNs == now.modifiedNs;
}

} // namespace

FileLock::FileLock(const QString &path, Links links)
    : m_path(path)
{
    m_handle = OpenForReading(path, links);
    if (m_handle < 0) {
        m_openError = errno;
        m_errorString = OpenFailure(m_openError);
        return;
    }
    FileState state;
    if (!StateOfOpenFile(m_handle, &state)) {
        m_errorString = OpenFailure(errno);
        return;
    }
    if (!state.regular) {
        CloseDescriptor(m_handle);
        m_handle = -1;
        m_state = State::NotAFile;
        m_errorString = QStringLiteral("not a regular file");
        return;
    }
    int error = 0;
    LockAttempt attempt = TryExclusiveLock(m_handle, &error);
    if (attempt == LockAttempt::NeedsWriteAccess) {
        // Opened for writing only now, known to be a regular file and only
        // where the file system asks for it: closing a file open for writing
        // tells watchers (file managers, sync tools) that it was written.
        const int writable = ReopenForWriting(m_handle);
        if (writable < 0) {
            m_errorString = QStringLiteral("this file system locks only files open for writing, and the file "
                                           "cannot be opened for writing (%1)")
                                    .arg(OpenFailure(errno));
            return;
        }
        CloseDescriptor(m_handle);
        m_handle = writable;
        attempt = TryExclusiveLock(m_handle, &error);
    }
    switch (attempt) {
    case LockAttempt::Taken:
        break;
    case LockAttempt::Held:
        m_state = State::InUse;
        m_errorString = QStringLiteral("in use by another run");
        return;
    case LockAttempt::NeedsWriteAccess:
    case LockAttempt::Unsupported:
        m_errorString = QStringLiteral("the file system cannot lock files (%1)").arg(LockFailure(error));
        return;
    }
    m_locked = state;
    m_state = State::Locked;
}

FileLock::~FileLock()
{
    // Closing the last descriptor of the open file releases the lock.
    CloseDescriptor(m_handle);
}

bool FileLock::StillSame(QString *why) const
{
    if (m_state != State::Locked)
        return false;
    FileState now;
    if (!StateOfPath(m_path, &now)) {
        if (why)
            *why = QStringLiteral("the file disappeared while it was being repaired (%1)").arg(OpenFailure(errno));
        return false;
    }
    if (unchanged(m_locked, now))
        return true;
    if (why) {
        *why = m_locked.sameFile(now)
                ? QStringLiteral("the file was changed by another program while it was being repaired")
                : QStringLiteral("the file was replaced by another program while it was being repaired");
    }
    return false;
}

} // namespace FileSafety
