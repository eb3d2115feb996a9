// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/replacementfile.h"

#include "filesafety/leftovers.h"
#include "filesafety/replaceability.h"
#include "filesafety/windescriptor.h"
#include "filesafety/windowserror.h"
#include "filesafety/winpath.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <vector>

#include <aclapi.h>
#include <windows.h>

namespace FileSafety {

namespace {

// The attributes a replacement or a backup takes over from its original.
// Compression and encryption are the folder's business and come with the
// new file's place; a reparse point is never copied.
constexpr DWORD KeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM
        | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Whether an error code says that the file system keeps no access control
// lists (FAT, exFAT, some network shares): nothing is lost there.
bool noSecurityHere(DWORD code)
{
    return code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION || code == ERROR_CALL_NOT_IMPLEMENTED;
}

// Gives the file open as handle the access control list of the original,
// read through its open handle where there is one, by name otherwise, so
// that the bytes written next are never readable by anyone the original
// kept out. Its inherited entries are inherited anew from the new file's
// folder, which is the original's. 0, or the error code.
DWORD keepAccessControl(HANDLE handle, HANDLE original, const QString &originalName)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD code;
    if (original != INVALID_HANDLE_VALUE) {
        code = ::GetSecurityInfo(original, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                 &descriptor);
    } else {
        std::wstring name = WidePath(originalName);
        code = ::GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                       nullptr, &descriptor);
    }
    if (code != ERROR_SUCCESS)
        return noSecurityHere(code) ? ERROR_SUCCESS : code;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(descriptor, &control, &revision);
    const SECURITY_INFORMATION which = DACL_SECURITY_INFORMATION
            | ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                             : UNPROTECTED_DACL_SECURITY_INFORMATION);
    code = ::SetSecurityInfo(handle, SE_FILE_OBJECT, which, nullptr, nullptr, dacl, nullptr);
    ::LocalFree(descriptor);
    return code == ERROR_SUCCESS || noSecurityHere(code) ? ERROR_SUCCESS : code;
}

// The attributes of the original, through its handle or by name; false
// when they cannot be read.
bool attributesOf(HANDLE original, const QString &originalName, DWORD *attributes)
{
    if (original != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION information;
        if (!::GetFileInformationByHandle(original, &information))
            return false;
        *attributes = information.dwFileAttributes;
        return true;
    }
    *attributes = ::GetFileAttributesW(WidePath(originalName).c_str());
    return *attributes != INVALID_FILE_ATTRIBUTES;
}

// Whether the name leads to the file open as handle.
bool nameLeadsTo(const QString &name, HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION open;
    BY_HANDLE_FILE_INFORMATION named;
    HANDLE look = ::CreateFileW(WidePath(name).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (look == INVALID_HANDLE_VALUE)
        return false;
    const bool same = ::GetFileInformationByHandle(handle, &open) && ::GetFileInformationByHandle(look, &named)
            && open.dwVolumeSerialNumber == named.dwVolumeSerialNumber && open.nFileIndexHigh == named.nFileIndexHigh
            && open.nFileIndexLow == named.nFileIndexLow;
    ::CloseHandle(look);
    return same;
}

// Why a rename over name failed, in words that name what stops it: a
// read-only file and a file held open elsewhere both answer "access
// denied" to the rename itself.
QString whyNotRenamedOver(const QString &name, DWORD code)
{
    if (code != ERROR_ACCESS_DENIED)
        return WindowsError(code);
    const std::wstring wide = WidePath(name);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        return QStringLiteral("the file is read-only (its read-only attribute is set)");
    HANDLE probe = ::CreateFileW(wide.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return WindowsError(::GetLastError() == ERROR_SHARING_VIOLATION ? ERROR_SHARING_VIOLATION : code);
    ::CloseHandle(probe);
    return WindowsError(code);
}

// Renames the file open as handle to name with POSIX semantics, replacing
// what is there when replace is set, even while it is open elsewhere with
// deletion shared. False with the last error set where the system or the
// file system offers no such rename (ERROR_INVALID_PARAMETER and the like).
bool renameByHandle(HANDLE handle, const QString &name, bool replace)
{
    // Windows 10's FILE_RENAME_INFO with its flags, spelt out: the MinGW
    // headers give it only to programs that require Windows 10 outright.
    constexpr FILE_INFO_BY_HANDLE_CLASS RenameInfoEx = FILE_INFO_BY_HANDLE_CLASS(22);
    constexpr DWORD ReplaceIfExists = 0x1;
    constexpr DWORD PosixSemantics = 0x2;
    const std::wstring wide = WidePath(name);
    const DWORD nameBytes = DWORD(wide.size() * sizeof(wchar_t));
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto *info = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
    DWORD flags = PosixSemantics | (replace ? ReplaceIfExists : 0);
    std::memcpy(info, &flags, sizeof flags);
    info->RootDirectory = nullptr;
    info->FileNameLength = nameBytes;
    std::memcpy(info->FileName, wide.data(), nameBytes);
    return ::SetFileInformationByHandle(handle, RenameInfoEx, info, DWORD(buffer.size()));
}

// Flushes the file at name (its data and its entry): 0, or the error code.
DWORD flushByName(const std::wstring &name)
{
    HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // A file another program holds for writing, or a read-only one,
        // cannot be opened to flush; the rename itself has succeeded.
        return ERROR_SUCCESS;
    }
    const DWORD code = ::FlushFileBuffers(handle) ? ERROR_SUCCESS : ::GetLastError();
    ::CloseHandle(handle);
    return code;
}

} // namespace

CReplacementFile::CReplacementFile() = default;

CReplacementFile::~CReplacementFile()
{
    Discard();
}

bool CReplacementFile::Fail()
{
    return FailWith(::GetLastError());
}

bool CReplacementFile::FailWith(unsigned long code)
{
    m_errorString = WindowsError(code);
    Discard();
    return false;
}

bool CReplacementFile::Open(const QString &path, int current)
{
    Begin(current >= 0 ? ReplacedPathOfStored(path) : ReplacedPath(path), true, QString(), current);
    if (current >= 0) {
        // The name must lead to the file the caller holds open: one put in
        // its place meanwhile is not the file that was checked.
        if (!nameLeadsTo(m_target, HandleOfDescriptor(current))) {
            m_errorString = QStringLiteral("the file was replaced by another program while it was being repaired");
            return false;
        }
        m_metadataFrom = m_target;
    } else {
        const DWORD attributes = ::GetFileAttributesW(WidePath(m_target).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
                m_errorString = QStringLiteral("not a regular file");
                return false;
            }
            m_metadataFrom = m_target;
        } else {
            const DWORD code = ::GetLastError();
            if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
                return FailWith(code);
        }
    }
    return Create(m_target);
}

bool CReplacementFile::OpenCopy(const QString &path, const QString &original, bool mayReplace)
{
    Begin(StoredPath(path), mayReplace, original, -1);
    return Create(m_target);
}

bool CReplacementFile::OpenCopy(const QString &path, int original, bool mayReplace)
{
    Begin(path, mayReplace, QString(), original);
    return Create(m_target);
}

bool CReplacementFile::Create(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (m_removeLeftovers)
        RemoveDeadTemporaryFiles(folder);
    m_temporary = TemporaryFilePath(folder);
    // Not shared for writing: no other program changes the bytes between
    // their flush and the rename. Shared for deleting, so that the rename
    // is not refused by a virus scanner's look.
    HANDLE handle = ::CreateFileW(
            WidePath(m_temporary).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC | FILE_WRITE_ATTRIBUTES,
            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        m_temporary.clear();
        return Fail();
    }
    m_handle = handle;
    // The original's access control list from the first byte on, before a
    // byte of it is written to a file that others might read.
    const bool keep = m_metadataFd >= 0 || !m_metadataFrom.isEmpty();
    if (keep) {
        const DWORD code = keepAccessControl(handle, HandleOfDescriptor(m_metadataFd), m_metadataFrom);
        if (code != ERROR_SUCCESS)
            return FailWith(code);
    }
    return true;
}

bool CReplacementFile::WriteAt(qint64 offset, const char *data, qint64 count)
{
    while (count > 0) {
        OVERLAPPED at = {};
        at.Offset = DWORD(quint64(offset));
        at.OffsetHigh = DWORD(quint64(offset) >> 32);
        const DWORD piece = DWORD(std::min<qint64>(count, qint64(1) << 30));
        DWORD written = 0;
        if (!::WriteFile(m_handle, data, piece, &written, &at)) {
            m_errorString = LastWindowsError();
            return false;
        }
        if (written == 0) {
            m_errorString = WindowsError(ERROR_DISK_FULL);
            return false;
        }
        data += written;
        offset += written;
        count -= written;
    }
    return true;
}

bool CReplacementFile::CopyFrom(int source)
{
    HANDLE in = HandleOfDescriptor(source);
    // A positioned read moves a synchronous handle's file pointer; the
    // caller's is put back.
    LARGE_INTEGER zero = {};
    LARGE_INTEGER kept = {};
    if (!::SetFilePointerEx(in, zero, &kept, FILE_CURRENT)) {
        m_errorString = LastWindowsError();
        return false;
    }
    constexpr DWORD PieceSize = DWORD(1) << 20;
    QByteArray piece(int(PieceSize), Qt::Uninitialized);
    bool copied = false;
    for (qint64 offset = 0;;) {
        OVERLAPPED at = {};
        at.Offset = DWORD(quint64(offset));
        at.OffsetHigh = DWORD(quint64(offset) >> 32);
        DWORD count = 0;
        if (!::ReadFile(in, piece.data(), PieceSize, &count, &at)) {
            if (::GetLastError() == ERROR_HANDLE_EOF) {
                copied = true;
                break;
            }
            m_errorString = LastWindowsError();
            break;
        }
        if (count == 0) {
            copied = true;
            break;
        }
        if (!WriteAt(offset, piece.constData(), count))
            break;
        offset += count;
    }
    ::SetFilePointerEx(in, kept, nullptr, FILE_BEGIN);
    return copied;
}

void CReplacementFile::StartWriteBack(qint64, qint64)
{
    // Windows offers no start without a wait; Finish flushes the whole file.
}

bool CReplacementFile::Finish()
{
    if (!m_handle)
        return false;
    // Every file is flushed on its own: FlushFileBuffers cannot be shared
    // out like a group's syncs, so a sync group set here has nothing to do.
    // Folders need no sync either: the rename is written through.
    if (!::FlushFileBuffers(m_handle))
        return Fail();
    const bool keep = m_metadataFd >= 0 || !m_metadataFrom.isEmpty();
    if (keep) {
        DWORD attributes = 0;
        if (!attributesOf(HandleOfDescriptor(m_metadataFd), m_metadataFrom, &attributes))
            return Fail();
        FILE_BASIC_INFO basic = {};
        // Zero times leave the file's own; a new file with no attribute at
        // all is given "normal", which is how Windows spells none.
        basic.FileAttributes = (attributes & KeptAttributes) ? (attributes & KeptAttributes) : FILE_ATTRIBUTE_NORMAL;
        if (!::SetFileInformationByHandle(m_handle, FileBasicInfo, &basic, sizeof basic))
            return Fail();
    }
    return true;
}

bool CReplacementFile::Complete()
{
    // The caller syncs a completed file through WrittenDescriptor(), which
    // has none to give here: the file is flushed now, on its own, so that it
    // is never renamed into place before its bytes are on the disk.
    return Finish();
}

bool CReplacementFile::MakeDurable()
{
    // Complete() flushed it already; the rename is written through.
    return m_handle != nullptr;
}

bool CReplacementFile::FailWith(int error)
{
    m_errorString = QString::fromLocal8Bit(std::strerror(error));
    Discard();
    return false;
}

int CReplacementFile::WrittenDescriptor() const
{
    // The handle closes when the file is renamed; a descriptor of it would
    // have to own it. A check reads through ReopenWritten instead.
    return -1;
}

int CReplacementFile::ReopenWritten() const
{
    if (!m_handle)
        return -1;
    // Sharing writes with the one handle that writes (this file's own, which
    // shares none with anyone else): without it the reopen is refused.
    HANDLE reopened = ::ReOpenFile(m_handle, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (reopened == INVALID_HANDLE_VALUE) {
        SetErrnoFromWindows(::GetLastError());
        return -1;
    }
    return DescriptorOfHandle(reopened, false);
}

bool CReplacementFile::Replace()
{
    if (!m_handle)
        return false;
    // The original is still open while it is replaced: this run reads it
    // and holds its lock through the save, and a player may have it open.
    // Those handles share deleting, and a rename with POSIX semantics
    // (Windows 10 and later, on NTFS) replaces such a file; it goes through
    // this file's own handle, whose flush then commits the rename.
    if (renameByHandle(m_handle, m_target, m_mayReplace)) {
        // The bytes were flushed in Finish; this brings the new name to the
        // disk. The file is in place whatever it answers, and a failure
        // reported now would tell the caller the original is still there.
        ::FlushFileBuffers(m_handle);
        ::CloseHandle(m_handle);
        m_handle = nullptr;
        m_temporary.clear();
        return true;
    }
    const DWORD renameError = ::GetLastError();
    ::CloseHandle(m_handle);
    m_handle = nullptr;
    const std::wstring from = WidePath(m_temporary);
    const std::wstring to = WidePath(m_target);
    DWORD code = ERROR_SUCCESS;
    if (renameError == ERROR_ALREADY_EXISTS && !m_mayReplace) {
        code = renameError;
    } else if (m_mayReplace && ::GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES) {
        // Elsewhere (older Windows, FAT, Wine) only ReplaceFileW replaces a
        // file that is open, sharing deletion; the new file's own
        // attributes and access control list were set before.
        if (!::ReplaceFileW(to.c_str(), from.c_str(), nullptr,
                            REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr))
            code = ::GetLastError();
        else
            code = flushByName(to);
    } else {
        // Write-through: the call returns once the new name is on the disk,
        // so a backup renamed in before the repair's own rename cannot be
        // lost in a crash that keeps the repair.
        const DWORD flags = MOVEFILE_WRITE_THROUGH | (m_mayReplace ? MOVEFILE_REPLACE_EXISTING : 0);
        if (!::MoveFileExW(from.c_str(), to.c_str(), flags))
            code = ::GetLastError();
    }
    if (code != ERROR_SUCCESS) {
        m_errorString = whyNotRenamedOver(m_target, code);
        // It may carry the original's read-only attribute by now.
        ::SetFileAttributesW(from.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(from.c_str());
        m_temporary.clear();
        return false;
    }
    m_temporary.clear();
    return true;
}

void CReplacementFile::Discard()
{
    if (!m_handle)
        return;
    ::CloseHandle(m_handle);
    m_handle = nullptr;
    ::DeleteFileW(WidePath(m_temporary).c_str());
    m_temporary.clear();
}

bool CReplacementFile::IsOpen() const
{
    return m_handle != nullptr;
}

} // namespace FileSafety
