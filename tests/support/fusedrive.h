// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

// A FAT or exFAT drive as a USB stick brings it, mounted through FUSE on a
// folder for as long as this lives: a small image file, formatted with
// mkfs.fat or mkfs.exfat, mounted with fusefat, or with exfat-fuse on a loop
// device. Unmounted (and the loop device freed) when this goes, also when the
// test fails half-way. Where /dev/fuse, root or a tool is missing,
// mounted() is false and whyNot() says what is missing, for the test to
// skip with.
class FuseDrive
{
public:
    enum class Kind { Fat, ExFat };

    // image and mountPoint are made here; their folder must exist.
    FuseDrive(Kind kind, const QString &image, const QString &mountPoint)
        : m_kind(kind)
        , m_mountPoint(mountPoint)
    {
        m_whyNot = missing();
        if (!m_whyNot.isEmpty())
            return;
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(16 * 1024 * 1024)) {
            m_whyNot = QStringLiteral("cannot make the image file");
            return;
        }
        file.close();
        if (!QDir().mkpath(mountPoint)) {
            m_whyNot = QStringLiteral("cannot make the mount point");
            return;
        }
        if (kind == Kind::Fat) {
            if (!run(QStringLiteral("mkfs.fat"), { image })
                || !run(QStringLiteral("fusefat"), { "-o", "rw+", image, mountPoint }))
                return;
        } else {
            if (!run(QStringLiteral("mkfs.exfat"), { image }))
                return;
            QProcess losetup;
            losetup.start(QStringLiteral("losetup"), { "-f", "--show", image });
            if (!losetup.waitForFinished() || losetup.exitCode() != 0) {
                m_whyNot = QStringLiteral("losetup could not make a loop device");
                return;
            }
            m_loopDevice = QString::fromLocal8Bit(losetup.readAllStandardOutput()).trimmed();
            if (!run(QStringLiteral("mount.exfat-fuse"), { m_loopDevice, mountPoint }))
                return;
        }
        m_mounted = true;
    }
    ~FuseDrive()
    {
        if (m_mounted)
            QProcess::execute(fusermount(), { QStringLiteral("-u"), m_mountPoint });
        if (!m_loopDevice.isEmpty())
            QProcess::execute(QStringLiteral("losetup"), { QStringLiteral("-d"), m_loopDevice });
    }
    FuseDrive(const FuseDrive &) = delete;
    FuseDrive &operator=(const FuseDrive &) = delete;

    bool mounted() const { return m_mounted; }
    const QString &whyNot() const { return m_whyNot; }
    static QString name(Kind kind) { return kind == Kind::Fat ? QStringLiteral("FAT") : QStringLiteral("exFAT"); }

private:
    QString missing() const
    {
#ifndef Q_OS_UNIX
        return QStringLiteral("drive images are mounted through Linux's FUSE, which Windows does not have");
#else
        if (::geteuid() != 0)
            return QStringLiteral("mounting a drive image needs root");
        const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fuse < 0)
            return QStringLiteral("/dev/fuse is not usable here");
        ::close(fuse);
        const QStringList tools = m_kind == Kind::Fat ? QStringList { "mkfs.fat", "fusefat" }
                                                      : QStringList { "mkfs.exfat", "losetup", "mount.exfat-fuse" };
        for (const QString &tool : tools) {
            if (QStandardPaths::findExecutable(tool).isEmpty()
                && QStandardPaths::findExecutable(tool, { "/sbin", "/usr/sbin" }).isEmpty())
                return QStringLiteral("%1 is not installed").arg(tool);
        }
        if (fusermount().isEmpty())
            return QStringLiteral("fusermount is not installed");
        return QString();
#endif
    }

    static QString fusermount()
    {
        for (const QString &tool : { QStringLiteral("fusermount3"), QStringLiteral("fusermount") }) {
            const QString found = QStandardPaths::findExecutable(tool);
            if (!found.isEmpty())
                return found;
        }
        return QString();
    }

    bool run(const QString &tool, const QStringList &arguments)
    {
        QProcess process;
        process.start(tool, arguments);
        if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
            return true;
        m_whyNot = QStringLiteral("%1 failed: %2").arg(tool, QString::fromLocal8Bit(process.readAllStandardError()));
        return false;
    }

    const Kind m_kind;
    const QString m_mountPoint;
    QString m_loopDevice;
    QString m_whyNot;
    bool m_mounted = false;
};
