// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/syncgroup.h"

#include "filesafety/writeback.h"

#include <QScopeGuard>

#include <algorithm>
#include <cerrno>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace FileSafety {

namespace {

// The group whose worker's place this thread holds, if any: only such a
// thread gives its place up while it waits for a sync.
thread_local CSyncGroup *t_placeHeld = nullptr;

int syncData(int descriptor)
{
#ifdef Q_OS_UNIX
    int result;
    do {
        result = ::fdatasync(descriptor);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
#else
    Q_UNUSED(descriptor);
    return ENOSYS;
#endif
}

} // namespace

CSyncGroup::CSyncGroup(int workers, SyncGroupLimits limits)
    : m_workers(std::max(1, workers))
    , m_limits(limits)
    , m_sync(syncData)
{
}

CSyncGroup::~CSyncGroup() = default;

void CSyncGroup::SetSyncFunction(SyncFunction sync)
{
    m_sync = std::move(sync);
}

void CSyncGroup::SetWaitHooks(std::function<void()> waiting, std::function<void()> resumed)
{
    m_onWait = std::move(waiting);
    m_onResume = std::move(resumed);
}

int CSyncGroup::GroupsSynced() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_groupsSynced;
}

int CSyncGroup::FilesInHand() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_filesInHand;
}

CSyncGroup::CFileInHand::CFileInHand(CSyncGroup &group, qint64 bytes)
    : m_group(group)
    , m_bytes(std::max<qint64>(bytes, 0))
    , m_outerGroup(t_placeHeld)
{
    std::unique_lock<std::mutex> lock(group.m_mutex);
    group.m_changed.wait(lock, [&] {
        return group.m_filesInHand == 0
                || (group.m_filesInHand < group.m_limits.files
                    && group.m_bytesInHand + m_bytes <= group.m_limits.bytes);
    });
    ++group.m_filesInHand;
    group.m_bytesInHand += m_bytes;
    group.TakeWorkerPlace(lock);
    t_placeHeld = &group;
}

CSyncGroup::CFileInHand::~CFileInHand()
{
    {
        const std::lock_guard<std::mutex> lock(m_group.m_mutex);
        --m_group.m_filesInHand;
        m_group.m_bytesInHand -= m_bytes;
        m_group.GiveWorkerPlace();
    }
    t_placeHeld = m_outerGroup;
    // A smaller count in hand may complete a group, or admit a file.
    m_group.m_changed.notify_all();
}

CSyncGroup::CAwayFromWork::CAwayFromWork(CSyncGroup &group)
    : m_group(group)
    , m_held(t_placeHeld == &group)
{
    if (!m_held)
        return;
    {
        const std::lock_guard<std::mutex> lock(group.m_mutex);
        group.GiveWorkerPlace();
    }
    group.m_changed.notify_all();
}

CSyncGroup::CAwayFromWork::~CAwayFromWork()
{
    if (!m_held)
        return;
    std::unique_lock<std::mutex> lock(m_group.m_mutex);
    m_group.TakeWorkerPlace(lock);
}

void CSyncGroup::TakeWorkerPlace(std::unique_lock<std::mutex> &lock)
{
    m_changed.wait(lock, [&] { return m_working < m_workers; });
    ++m_working;
}

void CSyncGroup::GiveWorkerPlace()
{
    --m_working;
}

bool CSyncGroup::GroupReady(std::chrono::steady_clock::time_point now) const
{
    if (m_waiting.empty() || m_syncing)
        return false;
    return int(m_waiting.size()) >= m_filesInHand || int(m_waiting.size()) >= m_limits.files
            || m_waitingBytes >= m_limits.bytes || now - m_waiting.front()->since >= m_limits.longestWait;
}

int CSyncGroup::MakeDurable(int descriptor, qint64 bytes)
{
    const bool holdsPlace = t_placeHeld == this;
    if (holdsPlace && m_onWait)
        m_onWait();
    const auto resumed = qScopeGuard([&] {
        if (holdsPlace && m_onResume)
            m_onResume();
    });
    Waiting me { descriptor, bytes, std::chrono::steady_clock::now() };
    std::unique_lock<std::mutex> lock(m_mutex);
    m_waiting.push_back(&me);
    m_waitingBytes += bytes;
    if (holdsPlace)
        GiveWorkerPlace();
    m_changed.notify_all();
    while (!me.done) {
        if (GroupReady(std::chrono::steady_clock::now())) {
            SyncGroup(lock);
            continue;
        }
        if (m_syncing || m_waiting.empty())
            m_changed.wait(lock);
        else
            m_changed.wait_until(lock, m_waiting.front()->since + m_limits.longestWait);
    }
    if (holdsPlace)
        TakeWorkerPlace(lock);
    return me.error;
}

void CSyncGroup::SyncGroup(std::unique_lock<std::mutex> &lock)
{
    std::vector<Waiting *> group;
    group.swap(m_waiting);
    m_waitingBytes = 0;
    m_syncing = true;
    lock.unlock();

    // Started for every file of the group before the first sync waits, so
    // that the writes of all of them go to the disk together.
    for (const Waiting *file : group)
        StartWriteBack(file->descriptor);
    // The first sync waits for the writes and commits the journal with every
    // file's new size and blocks in it; the syncs after it find little or
    // nothing left to do. Each is still asked, so that no file is taken for
    // durable on the strength of another's sync.
    int error = 0;
    for (const Waiting *file : group) {
        error = m_sync(file->descriptor);
        if (error != 0)
            break;
    }

    lock.lock();
    for (Waiting *file : group) {
        file->error = error;
        file->done = true;
    }
    m_syncing = false;
    ++m_groupsSynced;
    m_changed.notify_all();
}

} // namespace FileSafety
