// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/replaceability.h"

#include "filesafety/replacementfile.h"
#include "filesafety/systemerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef Q_OS_LINUX
#include "filesafety/fileflags.h"

#include <linux/fs.h>
#endif

namespace FileSafety {

QString ReplacedPath(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return StoredPath(path);
    const QString canonical = info.canonicalFilePath();
    return StoredPath(canonical.isEmpty() ? info.symLinkTarget() : canonical);
}

QString ReplacedPathOfStored(const QString &stored)
{
    return QFileInfo(stored).isSymLink() ? ReplacedPath(stored) : stored;
}

#ifndef Q_OS_WIN
QString StoredPath(const QString &path)
{
#ifdef Q_OS_UNIX
    const QFileInfo info(path);
    const QString name = info.fileName();
    QString flipped = name;
    for (QChar &c : flipped)
        c = c.isUpper() ? c.toLower() : c.toUpper();
    // One look where letter case counts (nearly everywhere): the name with
    // its case turned round is not there.
    struct stat status;
    if (flipped == name || ::lstat(QFile::encodeName(info.dir().filePath(flipped)).constData(), &status) != 0)
        return path;
    // A folder that ignores letter case: only its listing tells the stored
    // spelling. (Inode numbers cannot tell: FUSE drives give each spelling
    // its own.)
    QString stored;
    const QStringList entries = info.dir().entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &entry : entries) {
        if (entry == name)
            return path;
        if (entry.compare(name, Qt::CaseInsensitive) == 0) {
            // Two entries that differ by case only: the folder does count
            // case after all, and the name given is not there.
            if (!stored.isEmpty())
                return path;
            stored = entry;
        }
    }
    return stored.isEmpty() ? path : path.left(path.size() - name.size()) + stored;
#else
    return path;
#endif
}
#endif

QString WhyNotReplaceable(const QString &path, int current)
{
    return WhyNotReplaceableAt(ReplacedPath(path), current);
}

QString WhyNoBackupBeside(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return QString();
    const QString linkFolder = QFileInfo(info.absolutePath()).canonicalFilePath();
    const QString target = ReplacedPath(path);
    if (!linkFolder.isEmpty() && QFileInfo(target).absolutePath() == linkFolder)
        return QString();
    return QStringLiteral("it is a link to \"%1\" in another folder, and its backup beside the link could be read "
                          "by users who cannot read that file; work on the file itself")
            .arg(QDir::toNativeSeparators(target));
}

#ifdef Q_OS_UNIX

namespace {

#ifdef Q_OS_LINUX
// The attribute flags of the file or folder at name; none where they cannot
// be read.
int flagsOf(const QByteArray &name, int openFlags)
{
    int flags = 0;
    const int fd = ::open(name.constData(), openFlags | O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    if (!GetFileFlags(fd, &flags))
        flags = 0;
    ::close(fd);
    return flags;
}
#endif

bool memberOf(gid_t group)
{
    if (group == ::getegid())
        return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = ::getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

} // namespace

QString WhyNotReplaceableAt(const QString &target, int current)
{
    // The file itself is looked at through the descriptor where there is
    // one (the path is not opened again), through its name otherwise.
    const QByteArray name = current >= 0 ? "/proc/self/fd/" + QByteArray::number(current) : QFile::encodeName(target);
    const QString folder = QFileInfo(target).absolutePath();
    const QByteArray folderName = QFile::encodeName(folder);
    const QString shownFolder = QDir::toNativeSeparators(folder);
    struct stat file;
    struct stat dir;
    const int fileStatus = current >= 0 ? ::fstat(current, &file) : ::stat(name.constData(), &file);
    if (fileStatus != 0 || ::stat(folderName.constData(), &dir) != 0)
        return SystemError(errno);

#ifdef Q_OS_LINUX
    int fileFlags = 0;
    if (current < 0)
        fileFlags = flagsOf(name, 0);
    else if (!GetFileFlags(current, &fileFlags))
        fileFlags = 0;
    if (fileFlags & FS_IMMUTABLE_FL)
        return QStringLiteral("the file is immutable (chattr +i)");
    if (fileFlags & FS_APPEND_FL)
        return QStringLiteral("the file is append-only (chattr +a)");
    const int folderFlags = flagsOf(folderName, O_DIRECTORY);
    if (folderFlags & FS_IMMUTABLE_FL)
        return QStringLiteral("the folder \"%1\" is immutable (chattr +i)").arg(shownFolder);
    if (folderFlags & FS_APPEND_FL)
        return QStringLiteral("the folder \"%1\" is append-only (chattr +a)").arg(shownFolder);
#endif

    // AT_EACCESS: the user the run acts as, not the one who started it.
    if (::faccessat(AT_FDCWD, folderName.constData(), W_OK | X_OK, AT_EACCESS) != 0) {
        if (errno == EROFS)
            return QStringLiteral("the file system is read-only");
        if (errno == EACCES)
            return QStringLiteral("this user may not write in the folder \"%1\"").arg(shownFolder);
        return SystemError(errno);
    }
    if (::faccessat(AT_FDCWD, name.constData(), W_OK, AT_EACCESS) != 0) {
        if (errno == EACCES)
            return QStringLiteral("the file is write-protected (this user has no write permission on it)");
        return SystemError(errno);
    }

    // The kernel's rule for replacing a name in a sticky folder.
    const uid_t user = ::geteuid();
    const bool privileged = user == 0;
    if ((dir.st_mode & S_ISVTX) && !privileged && file.st_uid != user && dir.st_uid != user)
        return QStringLiteral("the folder \"%1\" is sticky (like /tmp) and the file belongs to another user")
                .arg(shownFolder);

    // A new file belongs to whoever makes it; only a privileged run can give
    // it away, and only a member of a group give it that group. A file
    // system without owners answers differently than these rules predict,
    // so a doubtful case is tried with an empty replacement, never written
    // over the file.
    if (!privileged && (file.st_uid != user || !memberOf(file.st_gid))) {
        CReplacementFile trial;
        trial.LeaveLeftovers();
        if (!trial.Open(target, current) || !trial.Finish())
            return trial.ErrorString();
        trial.Discard();
    }
    return QString();
}

#elif !defined(Q_OS_WIN)

QString WhyNotReplaceableAt(const QString &target, int current)
{
    // QSaveFile finds out by trying, leaving the file as it was.
    Q_UNUSED(target);
    Q_UNUSED(current);
    return QString();
}

#endif

} // namespace FileSafety
