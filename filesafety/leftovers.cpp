// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/leftovers.h"

#include "filesafety/exclusivelock.h"
#include "filesafety/testseam.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>

#include <mutex>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include "filesafety/winpath.h"

#include <vector>

#include <windows.h>
#endif

namespace FileSafety {

namespace {

const QLatin1String Prefix(".sonarell-");
const QLatin1String Suffix(".tmp");
constexpr int RandomLength = 12;
const char Alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";

#ifdef Q_OS_UNIX
// Whether the file status describes has not been written for
// StaleAfterSeconds.
bool unwrittenForLong(const struct stat &status)
{
    return std::time(nullptr) - status.st_mtime > StaleAfterSeconds;
}

// Whether the name in the folder still leads to the file status describes.
bool nameLeadsTo(int folderFd, const char *name, const struct stat &status)
{
    struct stat named = {};
    return ::fstatat(folderFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == status.st_dev
            && named.st_ino == status.st_ino;
}
#elif defined(Q_OS_WIN)
// Whether the file open as handle is a plain file not written for
// StaleAfterSeconds; information gets what the handle tells of it.
bool unwrittenForLong(HANDLE handle, BY_HANDLE_FILE_INFORMATION *information)
{
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    const auto ticks
            = [](const FILETIME &time) { return (qint64(time.dwHighDateTime) << 32) | qint64(time.dwLowDateTime); };
    constexpr qint64 TicksPerSecond = 10000000;
    return ::GetFileInformationByHandle(handle, information)
            && !(information->dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            && ticks(now) - ticks(information->ftLastWriteTime) > StaleAfterSeconds * TicksPerSecond;
}

// Removes the temporary file at path when it is a dead run's.
// It is looked at first through an open that reads nothing and shares
// everything: a live run closes its file just before it removes or renames
// it by name, and an open that shared nothing, made in that moment, would
// have the removal refused (the file then stays for good) or the rename (the
// repair fails). Only a file that has lain unwritten long enough is opened
// sharing nothing: that open is the lock test, refused while any other
// handle is open on the file, here or on another machine through a share,
// as a live run holds its file from its creation until it lets go of it.
// Removed through that very handle, so no file created under the name
// meanwhile is touched.
void removeIfDead(const QString &path)
{
    const std::wstring name = WidePath(path);
    HANDLE look
            = ::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (look == INVALID_HANDLE_VALUE)
        return;
    WhileTemporaryLookedAt(path);
    BY_HANDLE_FILE_INFORMATION information;
    const bool old = unwrittenForLong(look, &information);
    ::CloseHandle(look);
    if (!old)
        return;
    HANDLE handle = ::CreateFileW(name.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    // Looked at again through the handle that removes it: the name may lead
    // to another file by now.
    if (unwrittenForLong(handle, &information)) {
        // A run killed after its file took the original's attributes may
        // have left it read-only, which would refuse the removal.
        if (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
            FILE_BASIC_INFO basic = {};
            const DWORD rest = information.dwFileAttributes & ~DWORD(FILE_ATTRIBUTE_READONLY);
            basic.FileAttributes = rest ? rest : FILE_ATTRIBUTE_NORMAL;
            ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
        }
        FILE_DISPOSITION_INFO remove = { TRUE };
        ::SetFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove);
    }
    ::CloseHandle(handle);
}
#endif

} // namespace

QString TemporaryFilePath(const QString &folder)
{
    // One draw from the system's generator for the whole name: where it is
    // the processor's instruction, a virtual machine may make each draw cost
    // a microsecond or more, and a batch makes two names a file. 36^12 is
    // below 2^64, so 64 bits give every letter.
    static_assert(RandomLength <= 12, "a longer name needs more than one draw");
    constexpr quint64 Letters = sizeof(Alphabet) - 1;
    quint64 bits = QRandomGenerator::system()->generate64();
    QString name = Prefix;
    for (int i = 0; i < RandomLength; ++i, bits /= Letters)
        name += QLatin1Char(Alphabet[bits % Letters]);
    name += Suffix;
    return QDir(folder).filePath(name);
}

bool IsTemporaryFileName(const QString &name)
{
    if (name.size() != Prefix.size() + RandomLength + Suffix.size() || !name.startsWith(Prefix)
        || !name.endsWith(Suffix))
        return false;
    for (qsizetype i = Prefix.size(); i < Prefix.size() + RandomLength; ++i) {
        const QChar c = name.at(i);
        if (!(c >= QLatin1Char('a') && c <= QLatin1Char('z')) && !(c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            return false;
    }
    return true;
}

int CreateTemporaryFile(const QString &folder, int mode, QString &path)
{
#ifdef Q_OS_UNIX
    for (int attempt = 0; attempt < 16; ++attempt) {
        path = TemporaryFilePath(folder);
        const QByteArray name = QFile::encodeName(path);
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(mode));
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return -1;
        // Between the open and the lock, a cleaner may take the new file for
        // a dead run's: then it holds the lock now, or has removed the name
        // already. Either way the file is given up for a new one; once it is
        // locked here and still under its name, no cleaner can take it.
        const LockAttempt lock = TryExclusiveLock(fd);
        struct stat status = {};
        const bool ours = lock == LockAttempt::Unsupported
                || (lock == LockAttempt::Taken && ::fstat(fd, &status) == 0
                    && nameLeadsTo(AT_FDCWD, name.constData(), status));
        if (ours)
            return fd;
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
#else
    Q_UNUSED(folder);
    Q_UNUSED(mode);
    path.clear();
    errno = ENOSYS;
    return -1;
#endif
}

void RemoveDeadTemporaryFile(int folderFd, const QByteArray &name)
{
#ifdef Q_OS_UNIX
    if (!IsTemporaryFileName(QFile::decodeName(name)))
        return;
    int fd = ::openat(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat status = {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return;
    }
    LockAttempt lock = TryExclusiveLock(fd);
    if (lock == LockAttempt::NeedsWriteAccess) {
        const int writable = ReopenForWriting(fd);
        if (writable >= 0) {
            ::close(fd);
            fd = writable;
            lock = TryExclusiveLock(fd);
        }
    }
    // Locked here, no live run that this lock reaches holds it; a run
    // writing through another view of the folder would still be writing.
    const bool dead
            = (lock == LockAttempt::Taken || lock == LockAttempt::Unsupported || lock == LockAttempt::NeedsWriteAccess)
            && unwrittenForLong(status);
    // The name must still lead to the file looked at here, not to one
    // created under it meanwhile; removed while the lock is held.
    if (dead && nameLeadsTo(folderFd, name.constData(), status))
        ::unlinkat(folderFd, name.constData(), 0);
    ::close(fd);
#else
    Q_UNUSED(folderFd);
    Q_UNUSED(name);
#endif
}

void RemoveDeadTemporaryFiles(const QString &folder)
{
    static std::mutex mutex;
    static QSet<QString> looked;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (looked.contains(folder))
            return;
        looked.insert(folder);
    }
#ifdef Q_OS_UNIX
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return;
    // A second descriptor for the listing: closedir closes the one it owns.
    DIR *dir = ::fdopendir(::dup(folderFd));
    if (dir) {
        while (const dirent *entry = ::readdir(dir))
            RemoveDeadTemporaryFile(folderFd, QByteArray(entry->d_name));
        ::closedir(dir);
    }
    ::close(folderFd);
#elif defined(Q_OS_WIN)
    const QDir dir(folder);
    std::vector<QString> found;
    WIN32_FIND_DATAW entry;
    HANDLE search = ::FindFirstFileExW(WidePath(dir.filePath(Prefix + QLatin1String("*") + Suffix)).c_str(),
                                       FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const QString name = QString::fromWCharArray(entry.cFileName);
        if (IsTemporaryFileName(name))
            found.push_back(dir.filePath(name));
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    // After the listing: removing entries while it goes on may make a
    // listing skip others.
    for (const QString &path : found)
        removeIfDead(path);
#else
    // Without locks there is no telling a live run's file from a leftover;
    // QSaveFile removes its own temporary file on every failure it sees.
#endif
}

} // namespace FileSafety
