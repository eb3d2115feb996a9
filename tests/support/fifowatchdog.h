// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QFile>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// Makes a FIFO at path and, should a test block opening or reading it,
// frees the test after a few seconds by opening the FIFO's other end and
// closing it again, so that a regression fails the test instead of hanging
// the suite. fired() says whether that was needed. Unix only.
class FifoWatchdog
{
public:
    explicit FifoWatchdog(const QString &path, std::chrono::seconds patience = std::chrono::seconds(5))
        : m_path(path)
    {
#ifdef Q_OS_UNIX
        m_made = ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
        if (m_made)
            m_thread = std::thread([this, patience] { watch(patience); });
#else
        Q_UNUSED(patience);
#endif
    }

    ~FifoWatchdog()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    FifoWatchdog(const FifoWatchdog &) = delete;
    FifoWatchdog &operator=(const FifoWatchdog &) = delete;

    bool made() const
    {
        return m_made;
    }
    bool fired() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_fired;
    }

private:
    void watch(std::chrono::seconds patience)
    {
#ifdef Q_OS_UNIX
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_wake.wait_for(lock, patience, [this] { return m_done; }))
            return;
        m_fired = true;
        lock.unlock();
        // A writer that comes and goes lets a blocked open return and a
        // blocked read see the end of the data.
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
#else
        Q_UNUSED(patience);
#endif
    }

    QString m_path;
    bool m_made = false;
    bool m_fired = false;
    bool m_done = false;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
};
