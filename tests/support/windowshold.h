// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QtGlobal>

// What keeps a Windows program from replacing a file: its read-only
// attribute, or another program holding it open without sharing it.
#ifdef Q_OS_WIN

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

// Puts one such hold on a file for as long as this lives, or until
// release(): "read-only" sets the attribute, "held open" starts the
// holdopen program (built beside the tests) on it; "" puts none.
class WindowsHold
{
public:
    WindowsHold(const QString &path, const QString &kind)
        : m_path(path)
        , m_kind(kind)
    {
        if (kind == QLatin1String("read-only")) {
            // Qt spells the read-only attribute as a file without write
            // permission.
            m_inPlace = QFile::setPermissions(path,
                                              QFile::ReadOwner | QFile::ReadUser | QFile::ReadGroup | QFile::ReadOther);
        } else if (kind == QLatin1String("held open")) {
            m_holder.start(QCoreApplication::applicationDirPath() + QStringLiteral("/holdopen.exe"),
                           { QDir::toNativeSeparators(path) });
            m_inPlace = m_holder.waitForStarted(30000) && m_holder.waitForReadyRead(30000)
                    && m_holder.readAllStandardOutput().startsWith("held");
        } else {
            m_inPlace = kind.isEmpty();
        }
    }
    ~WindowsHold() { release(); }
    WindowsHold(const WindowsHold &) = delete;
    WindowsHold &operator=(const WindowsHold &) = delete;

    bool inPlace() const { return m_inPlace; }

    // Takes the hold off, so that the file can be read and removed again.
    void release()
    {
        if (m_kind == QLatin1String("read-only"))
            QFile::setPermissions(m_path, QFile::permissions(m_path) | QFile::WriteOwner | QFile::WriteUser);
        if (m_holder.state() != QProcess::NotRunning) {
            m_holder.closeWriteChannel();
            if (!m_holder.waitForFinished(30000))
                m_holder.kill();
        }
        m_kind.clear();
    }

private:
    const QString m_path;
    QString m_kind;
    QProcess m_holder;
    bool m_inPlace = false;
};

#endif // Q_OS_WIN
