// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

// A small tmpfs mounted on a folder for as long as this lives: the way to
// fill a disk, or to make a folder read-only for root, in a test. Mounting
// needs root, so mounted() is false elsewhere and the test skips; CI runs as
// root. Windows has no tmpfs: mounted() is false there.
class SmallDisk
{
public:
    // size as mount takes it: "64k", "4m".
    SmallDisk(const QString &folder, const QString &size)
        : m_folder(folder)
    {
#ifdef Q_OS_UNIX
        m_mounted = ::geteuid() == 0
                && run({ QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                         QStringLiteral("size=") + size, QStringLiteral("tmpfs"), folder });
#else
        Q_UNUSED(size);
#endif
    }
    ~SmallDisk()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), { m_folder });
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mounted() const
    {
        return m_mounted;
    }
    // Mounts it again read-only, keeping what was written.
    bool makeReadOnly()
    {
        return m_mounted && run({ QStringLiteral("-o"), QStringLiteral("remount,ro"), m_folder });
    }

private:
    static bool run(const QStringList &arguments)
    {
        return QProcess::execute(QStringLiteral("mount"), arguments) == 0;
    }

    const QString m_folder;
    bool m_mounted = false;
};
