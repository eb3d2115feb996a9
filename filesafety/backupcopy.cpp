// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/backupcopy.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace FileSafety {

namespace {

// Whether two paths name one file, links followed: removing one would then
// remove the other's contents.
bool sameFile(const QString &first, const QString &second)
{
#ifdef Q_OS_UNIX
    struct stat a;
    struct stat b;
    return ::stat(QFile::encodeName(first).constData(), &a) == 0
            && ::stat(QFile::encodeName(second).constData(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
#else
    const QString canonical = QFileInfo(first).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(second).canonicalFilePath();
#endif
}

CopyResult failWith(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
    return CopyFailed;
}

// Copies the bytes into a target that does not exist yet; QFile::copy would
// say only that it failed, not why.
CopyResult copyBytes(const QString &source, const QString &target, QString *reason)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return failWith(reason, in.errorString());
    QFile out(target);
    // NewOnly: a name that appeared meanwhile is never overwritten.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return failWith(reason, out.errorString());
    auto fail = [&](const QString &text) {
        out.remove();
        return failWith(reason, text);
    };
    constexpr qint64 Chunk = qint64(1) << 20;
    QByteArray buffer(Chunk, Qt::Uninitialized);
    for (;;) {
        const qint64 got = in.read(buffer.data(), Chunk);
        if (got < 0)
            return fail(in.errorString());
        if (got == 0)
            break;
        if (out.write(buffer.constData(), got) != got)
            return fail(out.errorString());
    }
    if (!out.flush())
        return fail(out.errorString());
#ifdef Q_OS_UNIX
    // The repair replaces the original right after this; a backup still in
    // the page cache could be lost with it in a crash.
    if (::fsync(out.handle()) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
#endif
    out.setPermissions(in.permissions());
    out.close();
    return CopyMade;
}

} // namespace

CopyResult copyFile(const QString &source, const QString &target, const std::function<bool(const QString &existing)> &askOverwrite,
                    QString *reason)
{
    if (sameFile(source, target))
        return failWith(reason, QStringLiteral("the backup name \"%1\" is the file itself").arg(QFileInfo(target).fileName()));
    const QFileInfo existing(target);
    if (existing.exists() || existing.isSymLink()) {
        if (!askOverwrite || !askOverwrite(target)) {
            if (reason)
                *reason = QStringLiteral("the backup \"%1\" exists and was kept").arg(QFileInfo(target).fileName());
            return CopyDeclined;
        }
        if (existing.isDir() && !existing.isSymLink())
            return failWith(reason, QStringLiteral("the backup name \"%1\" is a folder").arg(QFileInfo(target).fileName()));
        QFile old(target);
        if (!old.remove())
            return failWith(reason, old.errorString());
    }
    return copyBytes(source, target, reason);
}

} // namespace FileSafety
