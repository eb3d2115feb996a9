// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QtGlobal>

// chattr flags are Linux's; tests that set them skip elsewhere.
#ifdef Q_OS_LINUX

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

// The chattr flags of a file or folder, set and read as the test needs
// them. Immutable and append-only flags outlive the test's folder unless
// taken off again: AttributeFlags clears what it set when it goes.
class AttributeFlags
{
public:
    // The flags of path; -1 where the file system has none.
    static int of(const QString &path)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        int flags = -1;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
            flags = -1;
        if (fd >= 0)
            ::close(fd);
        return flags;
    }

    AttributeFlags() = default;
    ~AttributeFlags()
    {
        if (!m_path.isEmpty())
            change(m_path, m_before);
    }
    AttributeFlags(const AttributeFlags &) = delete;
    AttributeFlags &operator=(const AttributeFlags &) = delete;

    // Adds flags to those of path; false where the file system or this
    // process cannot (then the test skips).
    bool add(const QString &path, int flags)
    {
        const int before = of(path);
        if (before < 0 || !change(path, before | flags) || (of(path) & flags) != flags)
            return false;
        m_path = path;
        m_before = before;
        return true;
    }

private:
    static bool change(const QString &path, int flags)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool changed = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return changed;
    }

    QString m_path;
    int m_before = 0;
};

#endif // Q_OS_LINUX
