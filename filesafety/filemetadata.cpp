// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/filemetadata.h"

#include "filesafety/systemerror.h"

#ifdef Q_OS_UNIX

#include <QByteArray>
#include <QFile>
#include <QList>

#include <cerrno>
#include <functional>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#ifdef Q_OS_LINUX
#include "filesafety/fileflags.h"

#include <sys/xattr.h>
#endif

namespace FileSafety {

namespace {

bool fail(QString *error)
{
    *error = SystemError(errno);
    return false;
}

// "user alice (1000)"; the number alone where no name is known.
QString userName(uid_t uid)
{
    struct passwd entry;
    struct passwd *found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QStringLiteral("user %1 (%2)").arg(QString::fromLocal8Bit(found->pw_name)).arg(uid);
    return QStringLiteral("user %1").arg(uid);
}

QString groupName(gid_t gid)
{
    struct group entry;
    struct group *found = nullptr;
    char buffer[4096];
    if (::getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QStringLiteral("group %1 (%2)").arg(QString::fromLocal8Bit(found->gr_name)).arg(gid);
    return QStringLiteral("group %1").arg(gid);
}

// Nothing this process can change about it: the attribute or the whole
// feature is not there, or is reserved to another user.
bool notForUs(int error)
{
    return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

#ifdef Q_OS_LINUX
// The names of the list (each ends with a zero byte), or false with errno.
// The list may grow between asking its size and reading it; then ask again.
bool attributeNames(const std::function<ssize_t(char *, size_t)> &list, QList<QByteArray> *names)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = list(nullptr, 0);
        if (size < 0)
            return false;
        QByteArray buffer(size, Qt::Uninitialized);
        const ssize_t got = size > 0 ? list(buffer.data(), size_t(size)) : 0;
        if (got < 0 && errno == ERANGE)
            continue;
        if (got < 0)
            return false;
        names->clear();
        for (const QByteArray &name : buffer.left(got).split('\0')) {
            if (!name.isEmpty())
                names->append(name);
        }
        return true;
    }
    errno = ERANGE;
    return false;
}

bool copyAttributes(const QByteArray &from, int fromFd, int fd, QString *error)
{
    const auto getAttribute = [&](const char *name, void *value, size_t size) {
        return fromFd >= 0 ? ::fgetxattr(fromFd, name, value, size) : ::getxattr(from.constData(), name, value, size);
    };
    QList<QByteArray> wanted;
    if (!attributeNames(
                [&](char *list, size_t size) {
                    return fromFd >= 0 ? ::flistxattr(fromFd, list, size) : ::listxattr(from.constData(), list, size);
                },
                &wanted)) {
        return notForUs(errno) || fail(error);
    }
    // The new file may have got attributes of its own from the folder (a
    // default ACL): those the original lacks must go, or the copy would grant
    // what the original did not.
    QList<QByteArray> present;
    if (attributeNames([&](char *list, size_t size) { return ::flistxattr(fd, list, size); }, &present)) {
        for (const QByteArray &name : std::as_const(present)) {
            if (!wanted.contains(name) && ::fremovexattr(fd, name.constData()) != 0 && !notForUs(errno)
                && errno != ENODATA)
                return fail(error);
        }
    }
    for (const QByteArray &name : std::as_const(wanted)) {
        QByteArray value;
        ssize_t size = -1;
        for (int attempt = 0; attempt < 8; ++attempt) {
            size = getAttribute(name.constData(), nullptr, 0);
            if (size < 0)
                break;
            value.resize(size);
            size = size > 0 ? getAttribute(name.constData(), value.data(), size_t(size)) : 0;
            if (size >= 0 || errno != ERANGE)
                break;
        }
        if (size < 0 && (errno == ENODATA || notForUs(errno)))
            continue;
        if (size < 0)
            return fail(error);
        if (::fsetxattr(fd, name.constData(), value.constData(), size_t(size), 0) != 0 && !notForUs(errno))
            return fail(error);
    }
    return true;
}
#endif

} // namespace

bool CopyFileMetadata(const QString &path, const struct stat &status, int fd, QString *error, int original)
{
    // Owner first: a change of owner clears setuid, setgid and file
    // capabilities, which the steps after it set again.
    if (::fchown(fd, status.st_uid, status.st_gid) != 0) {
        const int refused = errno;
        if (!notForUs(refused))
            return fail(error);
        // Not allowed to give the file away; a group this user belongs to may
        // still be kept.
        if (::fchown(fd, uid_t(-1), status.st_gid) != 0 && !notForUs(errno))
            return fail(error);
        // A file system without owners (FAT) shows every file as the same
        // user's, so the new file may already have what the old one had. If
        // not, the file would silently change hands: refused.
        struct stat now;
        if (::fstat(fd, &now) != 0)
            return fail(error);
        if (now.st_uid != status.st_uid) {
            *error = QStringLiteral(
                             "the file belongs to %1, and a new file made by this user cannot keep that owner (%2)")
                             .arg(userName(status.st_uid), SystemError(refused));
            return false;
        }
        if (now.st_gid != status.st_gid) {
            *error = QStringLiteral("the file's group is %1, and a new file made by this user cannot keep it (%2)")
                             .arg(groupName(status.st_gid), SystemError(refused));
            return false;
        }
    }
#ifdef Q_OS_LINUX
    if (!copyAttributes(QFile::encodeName(path), original, fd, error))
        return false;
#endif
    // Last, so that neither the owner change nor setting an ACL leaves the
    // bits different from the original's.
    if (::fchmod(fd, status.st_mode & 07777) != 0) {
        // A file system that has no modes of its own (FAT, exFAT) refuses or
        // ignores this, and shows every file with the same bits.
        struct stat now;
        if (!notForUs(errno) || ::fstat(fd, &now) != 0 || (now.st_mode & 07777) != (status.st_mode & 07777))
            return fail(error);
    }
#ifdef Q_OS_LINUX
    const int flagsFrom = original >= 0
            ? original
            : ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (flagsFrom >= 0) {
        int flags = 0;
        if (GetFileFlags(flagsFrom, &flags))
            KeepFileFlags(flags, fd);
        if (flagsFrom != original)
            ::close(flagsFrom);
    }
#else
    Q_UNUSED(path);
    Q_UNUSED(original);
#endif
    return true;
}

} // namespace FileSafety

#endif
