// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/filelock.h"

#include "filesafety/exclusivelock.h"
#include "filesafety/windescriptor.h"
#include "filesafety/windowserror.h"
#include "filesafety/winpath.h"

#include <cerrno>

#include <io.h>
#include <windows.h>

namespace FileSafety {

namespace {

// The file's identity as NTFS, FAT and SMB give it: the volume's serial
// number and the file's index on it, which a rename keeps and a new file
// under the name does not.
bool identityOf(HANDLE handle, quint64 *device, quint64 *index, qint64 *size, qint64 *modifiedNs, bool *regular)
{
    // Index and size arrive as two 32-bit halves. The high half is widened before the shift, which
    // would otherwise push it out of its type: high 1 and low 5 give 4294967301. When the query
    // fails, the outputs are left as they were.
    BY_HANDLE_FILE_INFORMATION information;
    if (!::GetFileInformationByHandle(handle, &information))
        return false;
    *device = information.dwVolumeSerialNumber;
    *index = (quint64(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    *size = (qint64(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    const quint64 ticks
            = (quint64(information.ftLastWriteTime.dwHighDateTime) << 32) | information.ftLastWriteTime.dwLowDateTime;
    *modifiedNs = qint64(ticks) * 100;
    *regular = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    return true;
}

} // namespace

bool FileLock::Identity::operator==(const Identity &other) const
{
    return device == other.device && inode == other.inode && size == other.size && modifiedNs == other.modifiedNs;
}

FileLock::FileLock(const QString &path, Links links)
    : m_path(path)
{
    m_handle = OpenForReading(path, links);
    if (m_handle < 0) {
        m_openError = errno;
        m_errorString = LastWindowsError();
        // A folder cannot be opened as a file at all ("access denied"): it
        // is no recording, as a folder is on Unix, and no error.
        const DWORD attributes = ::GetFileAttributesW(WidePath(path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            m_openError = 0;
            m_state = State::NotAFile;
            m_errorString = QStringLiteral("not a regular file");
        }
        return;
    }
    bool regular = false;
    if (!identityOf(HandleOfDescriptor(m_handle), &m_identity.device, &m_identity.inode, &m_identity.size,
                    &m_identity.modifiedNs, &regular)) {
        m_errorString = LastWindowsError();
        return;
    }
    if (!regular || ::GetFileType(HandleOfDescriptor(m_handle)) != FILE_TYPE_DISK) {
        ::_close(m_handle);
        m_handle = -1;
        m_state = State::NotAFile;
        m_errorString = QStringLiteral("not a regular file");
        return;
    }
    int error = 0;
    LockAttempt attempt = TryExclusiveLock(m_handle, &error);
    if (attempt == LockAttempt::NeedsWriteAccess) {
        const int writable = ReopenForWriting(m_handle);
        if (writable < 0) {
            m_errorString = QStringLiteral("this file system locks only files open for writing, and the file "
                                           "cannot be opened for writing (%1)")
                                    .arg(LastWindowsError());
            return;
        }
        ::_close(m_handle);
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
        m_errorString = QStringLiteral("the file system cannot lock files (%1)").arg(WindowsError(DWORD(error)));
        return;
    }
    m_state = State::Locked;
}

FileLock::~FileLock()
{
    // Closing the handle releases its lock.
    if (m_handle >= 0)
        ::_close(m_handle);
}

bool FileLock::StillSame(QString *why) const
{
    // Without the lock there is nothing to compare with, and why is left untouched.
    if (m_state != State::Locked)
        return false;
    // Opened for its attributes only, sharing everything: a look, which a
    // program holding the file open without sharing does not prevent.
    HANDLE handle = ::CreateFileW(WidePath(m_path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (why)
            *why = QStringLiteral("the file disappeared while it was being repaired (%1)").arg(LastWindowsError());
        return false;
    }
    Identity now;
    bool regular = false;
    // Kept in a variable so that the handle is closed whichever way the comparison goes. The value
    // of regular is not looked at: identityOf() just needs somewhere to put it.
    const bool known = identityOf(handle, &now.device, &now.inode, &now.size, &now.modifiedNs, &regular);
    ::CloseHandle(handle);
    // An identity that could not be read counts as a difference, so a repair is not written back
    // on a guess.
    if (known && now == m_identity)
        return true;
    if (why) {
        *why = now.device == m_identity.device && now.inode == m_identity.inode
                ? QStringLiteral("the file was changed by another program while it was being repaired")
                : QStringLiteral("the file was replaced by another program while it was being repaired");
    }
    return false;
}

} // namespace FileSafety
