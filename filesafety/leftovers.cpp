// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/leftovers.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>

#include <mutex>

#ifdef Q_OS_UNIX
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace FileSafety {

namespace {

const QLatin1String Prefix(".sonarell-");
const QLatin1String Suffix(".tmp");
constexpr int RandomLength = 12;
const char Alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";

#ifdef Q_OS_UNIX
// Removes path when it is a regular file that no run has locked or written
// for StaleAfterSeconds.
void removeIfStale(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return;
    struct stat opened = {};
    struct stat named = {};
    const bool stale = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)
            && std::time(nullptr) - opened.st_mtime > StaleAfterSeconds
            && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            // The name must still lead to the file locked here, not to one
            // created under it meanwhile.
            && ::lstat(name.constData(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
    if (stale)
        ::unlink(name.constData());
    ::close(fd);
}
#endif

} // namespace

QString TemporaryFilePath(const QString &folder)
{
    QString name = Prefix;
    QRandomGenerator *random = QRandomGenerator::system();
    for (int i = 0; i < RandomLength; ++i)
        name += QLatin1Char(Alphabet[random->bounded(int(sizeof(Alphabet) - 1))]);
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

void RemoveStaleTemporaryFiles(const QString &folder)
{
#ifdef Q_OS_UNIX
    static std::mutex mutex;
    static QSet<QString> looked;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (looked.contains(folder))
            return;
        looked.insert(folder);
    }
    const QDir dir(folder);
    const QStringList names
            = dir.entryList({ Prefix + QLatin1Char('*') + Suffix }, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        if (IsTemporaryFileName(name))
            removeIfStale(dir.filePath(name));
    }
#else
    // Without flock there is no telling a live run's file from a leftover;
    // QSaveFile removes its own temporary file on every failure it sees.
    Q_UNUSED(folder);
#endif
}

} // namespace FileSafety
