// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QtGlobal>

// Owners and modes: Unix only, like OtherUser.
#ifdef Q_OS_UNIX

#include "support/otheruser.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

// The setting of a permission case: a folder holding one file, each given
// to root or to the throwaway user, with a mode, inside a temporary folder
// that both may pass through. Owners are written "root", "user", or
// "owner:group" of these.
class SharedFolder
{
public:
    explicit SharedFolder(const OtherUser &user)
        : m_user(user)
    {
        // QTemporaryDir makes its own folder owner-only.
        QFile::setPermissions(m_dir.path(), QFileDevice::Permissions(0x7755));
    }

    bool make(const QString &folderOwner, int folderMode, const QString &fileOwner, int fileMode,
              const QByteArray &contents, const QString &name = QStringLiteral("movie.swf"))
    {
        m_path = QDir(folder()).filePath(name);
        QFile file(m_path);
        return QDir().mkpath(folder()) && file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size()
                && file.flush() && give(m_path, fileOwner, fileMode) && give(folder(), folderOwner, folderMode);
    }

    QString folder() const { return QDir(m_dir.path()).filePath(QStringLiteral("shared")); }
    const QString &path() const { return m_path; }
    // The names in the folder, hidden ones included.
    QStringList entries() const
    {
        return QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

private:
    bool give(const QString &path, const QString &owners, int mode) const
    {
        const QString owner = owners.section(QLatin1Char(':'), 0, 0);
        const QString group = owners.contains(QLatin1Char(':')) ? owners.section(QLatin1Char(':'), 1) : owner;
        const QByteArray name = QFile::encodeName(path);
        return ::chown(name.constData(), owner == QLatin1String("user") ? m_user.uid() : 0,
                       group == QLatin1String("user") ? m_user.gid() : 0)
                == 0
                && ::chmod(name.constData(), mode_t(mode)) == 0;
    }

    const OtherUser &m_user;
    QTemporaryDir m_dir;
    QString m_path;
};

#endif // Q_OS_UNIX
