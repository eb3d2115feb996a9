// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QtGlobal>

// Users made with useradd and a forked child that becomes one: Unix only;
// tests that need a second user skip elsewhere.
#ifdef Q_OS_UNIX

#include <QByteArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>

#include <functional>

#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>

// A throwaway user with a group of its own, made for one test with useradd
// and removed again with userdel when this goes: the second user that
// permission cases need. Making users needs root, so created() is false
// elsewhere and the test skips; CI runs as root.
class OtherUser
{
public:
    OtherUser()
        : m_name(QStringLiteral("sonarell-t%1").arg(QRandomGenerator::global()->bounded(100000000)))
    {
        if (::geteuid() != 0
            || QProcess::execute(QStringLiteral("useradd"),
                                 { QStringLiteral("--no-create-home"), QStringLiteral("--user-group"),
                                   QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"), m_name })
                    != 0)
            return;
        const struct passwd *entry = ::getpwnam(m_name.toLocal8Bit().constData());
        if (!entry) {
            remove();
            return;
        }
        m_uid = entry->pw_uid;
        m_gid = entry->pw_gid;
        m_created = true;
    }
    ~OtherUser()
    {
        if (m_created)
            remove();
    }
    OtherUser(const OtherUser &) = delete;
    OtherUser &operator=(const OtherUser &) = delete;

    bool created() const { return m_created; }
    const QString &name() const { return m_name; }
    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }

    // Runs work in a child process that has become this user (its own group
    // only) and returns what work returned, or a text starting "child:" when
    // the child could not become the user or did not finish.
    QString run(const std::function<QByteArray()> &work) const
    {
        int channel[2];
        if (::pipe(channel) != 0)
            return QStringLiteral("child: no pipe");
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(channel[0]);
            QByteArray answer = "child: could not become the user";
            if (::setgroups(0, nullptr) == 0 && ::setresgid(m_gid, m_gid, m_gid) == 0
                && ::setresuid(m_uid, m_uid, m_uid) == 0)
                answer = work();
            for (qsizetype done = 0; done < answer.size();) {
                const ssize_t written = ::write(channel[1], answer.constData() + done, size_t(answer.size() - done));
                if (written <= 0)
                    break;
                done += written;
            }
            ::_exit(0);
        }
        ::close(channel[1]);
        QByteArray answer;
        char buffer[4096];
        for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
            if (got < 0)
                break;
            answer.append(buffer, int(got));
        }
        ::close(channel[0]);
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
            return QStringLiteral("child: did not finish");
        return QString::fromUtf8(answer);
    }

private:
    void remove() { QProcess::execute(QStringLiteral("userdel"), { m_name }); }

    const QString m_name;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    bool m_created = false;
};

#endif // Q_OS_UNIX
