// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/backupcopy.h"

#include "filesafety/replacementfile.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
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

// Copies the bytes into a new file that replaces target only when whole
// and on the disk: a run killed half-way leaves no cut-short backup under the
// real name, only a temporary file that a later run removes.
CopyResult copyBytes(const QString &source, const QString &target, bool mayReplace, QString *reason,
                     std::unique_ptr<CReplacementFile> *pending)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return failWith(reason, in.errorString());
    auto file = std::make_unique<CReplacementFile>();
    CReplacementFile &out = *file;
    if (!out.OpenCopy(target, source, mayReplace))
        return failWith(reason, out.ErrorString());
    constexpr qint64 Chunk = qint64(1) << 20;
    QByteArray buffer(Chunk, Qt::Uninitialized);
    for (qint64 offset = 0;;) {
        const qint64 got = in.read(buffer.data(), Chunk);
        if (got < 0)
            return failWith(reason, in.errorString());
        if (got == 0)
            break;
        if (!out.WriteAt(offset, buffer.constData(), got))
            return failWith(reason, out.ErrorString());
        offset += got;
    }
    if (pending) {
        if (!out.Complete())
            return failWith(reason, out.ErrorString());
        *pending = std::move(file);
        return CopyMade;
    }
    // The repair replaces the original right after this; a backup still in
    // the page cache could be lost with it in a crash.
    if (!out.Finish() || !out.Replace())
        return failWith(reason, out.ErrorString());
    return CopyMade;
}

} // namespace

CopyResult copyFile(const QString &source, const QString &target,
                    const std::function<bool(const QString &existing)> &askOverwrite, QString *reason,
                    std::unique_ptr<CReplacementFile> *pending)
{
    if (sameFile(source, target))
        return failWith(reason,
                        QStringLiteral("the backup name \"%1\" is the file itself").arg(QFileInfo(target).fileName()));
    const QFileInfo existing(target);
    if (existing.exists() || existing.isSymLink()) {
        if (!askOverwrite || !askOverwrite(target)) {
            if (reason)
                *reason = QStringLiteral("the backup \"%1\" exists and was kept").arg(QFileInfo(target).fileName());
            return CopyDeclined;
        }
        if (existing.isDir() && !existing.isSymLink())
            return failWith(reason,
                            QStringLiteral("the backup name \"%1\" is a folder").arg(QFileInfo(target).fileName()));
        // The old backup stays until the new one is complete and takes its
        // name in one rename: there is never a moment without a backup.
        return copyBytes(source, target, true, reason, pending);
    }
    return copyBytes(source, target, false, reason, pending);
}

} // namespace FileSafety
