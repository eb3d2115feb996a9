// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/syncgroup.h"

#include "filesafety/foldersync.h"
#include "filesafety/writeback.h"

#include <QScopeGuard>
#include <QStringList>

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

} // namespace

CSyncGroup::CSyncGroup(int workers, SyncGroupLimits limits)
    : m_workers(std::max(1, workers))
    , m_limits(limits)
    , m_sync(SyncData)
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
    // A group formed is synced once it is no longer the one syncing.
    return int(m_groupsFormed) - (m_syncingGroup.empty() ? 0 : 1);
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
    group.m_room.wait(lock, [&] {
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
    m_group.m_place.notify_one();
    // A smaller count in hand may complete a group, or admit a file.
    m_group.m_oldestWaiting.notify_all();
    m_group.m_room.notify_all();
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
    group.m_place.notify_one();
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
    m_place.wait(lock, [&] { return m_working < m_workers; });
    ++m_working;
}

void CSyncGroup::GiveWorkerPlace()
{
    --m_working;
}

bool CSyncGroup::GroupReady(std::chrono::steady_clock::time_point now) const
{
    if (m_waiting.empty() || !m_syncingGroup.empty())
        return false;
    return int(m_waiting.size()) >= m_filesInHand || int(m_waiting.size()) >= m_limits.files
            || m_waitingBytes >= m_limits.bytes || now - m_waiting.front()->since >= m_limits.longestWait;
}

int CSyncGroup::MakeDurable(int descriptor, qint64 bytes, const QString &folder)
{
    const bool holdsPlace = t_placeHeld == this;
    if (holdsPlace && m_onWait)
        m_onWait();
    const auto resumed = qScopeGuard([&] {
        if (holdsPlace && m_onResume)
            m_onResume();
    });
    std::unique_lock<std::mutex> lock(m_mutex);
    Waiting me { descriptor, bytes, folder, std::chrono::steady_clock::now(), m_groupsFormed };
    m_waiting.push_back(&me);
    m_waitingBytes += bytes;
    if (holdsPlace) {
        GiveWorkerPlace();
        lock.unlock();
        m_place.notify_one();
        lock.lock();
    }
    // Whoever finds the group ready forms it: the file that completes it, or
    // the oldest waiting file when its wait is up or when it is woken by a
    // change. The others sleep until their group sends them to their sync,
    // and then until the group is done.
    while (!me.done) {
        if (me.syncNow) {
            me.syncNow = false;
            lock.unlock();
            const int error = m_sync(me.descriptor);
            lock.lock();
            SyncDone(error, lock);
            continue;
        }
        if (GroupReady(std::chrono::steady_clock::now())) {
            FormGroup(lock);
            continue;
        }
        const bool oldest = !m_waiting.empty() && m_waiting.front() == &me;
        if (oldest && m_syncingGroup.empty())
            m_oldestWaiting.wait_until(lock, me.since + m_limits.longestWait);
        else if (oldest)
            m_oldestWaiting.wait(lock);
        else
            m_groupDone[me.group % 2].wait(lock);
    }
    if (holdsPlace)
        TakeWorkerPlace(lock);
    return me.error;
}

void CSyncGroup::FormGroup(std::unique_lock<std::mutex> &lock)
{
    m_syncingGroup.swap(m_waiting);
    m_waiting.clear();
    m_waitingBytes = 0;
    const quint64 number = m_groupsFormed++;
    m_syncsRunning = int(m_syncingGroup.size());
    m_groupError = 0;
    const std::vector<Waiting *> group = m_syncingGroup;
    lock.unlock();

    // Started for every file of the group before the first sync waits, so
    // that the writes of all of them go to the disk together.
    for (const Waiting *file : group)
        StartWriteBack(file->descriptor);

    lock.lock();
    for (Waiting *file : group)
        file->syncNow = true;
    lock.unlock();
    m_groupDone[number % 2].notify_all();
    // The group's oldest file sleeps there.
    m_oldestWaiting.notify_all();
    lock.lock();
}

void CSyncGroup::SyncDone(int error, std::unique_lock<std::mutex> &lock)
{
    if (error != 0 && m_groupError == 0)
        m_groupError = error;
    if (--m_syncsRunning > 0)
        return;
    // Every file of the group is synced; now the folders whose entries some
    // of them need durable, each once.
    QStringList folders;
    for (const Waiting *file : m_syncingGroup) {
        if (!file->folder.isEmpty() && !folders.contains(file->folder))
            folders.append(file->folder);
    }
    if (!folders.isEmpty() && m_groupError == 0) {
        lock.unlock();
        int folderError = 0;
        for (const QString &folder : std::as_const(folders)) {
            folderError = SyncFolder(folder, m_sync);
            if (folderError != 0)
                break;
        }
        lock.lock();
        m_groupError = folderError;
    }
    const quint64 number = m_syncingGroup.front()->group;
    for (Waiting *file : m_syncingGroup) {
        file->error = m_groupError;
        file->done = true;
    }
    m_syncingGroup.clear();
    lock.unlock();
    m_groupDone[number % 2].notify_all();
    // The group's oldest file may sleep there still; and the files that came
    // while this group synced may form the next one.
    m_oldestWaiting.notify_all();
    lock.lock();
}

} // namespace FileSafety
