// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace FileSafety {

// How many files, and how many of their bytes, a sync group keeps in hand at
// most, and how long the first file of a group waits for others.
struct SyncGroupLimits
{
    int files = 64;
    qint64 bytes = qint64(256) << 20;
    std::chrono::milliseconds longestWait { 250 };
};

// Makes the new files of many replacements durable together.
//
// A file may replace another only once its new bytes are on the disk, and
// syncs one after the other cost a journal commit and a flush of the disk's
// cache per file: for a folder of small recordings the run waits for the
// disk far longer than it works. Here the files written by the workers of
// one run wait for their sync side by side; when enough of them are
// waiting, one of them starts the write-back of all, and then every file of
// the group syncs itself, all at the same time, so that the file system
// commits them in one journal transaction and the disk joins their flushes.
// Every file is still made durable by its own sync before its caller goes
// on to replace anything with it; only the waiting is shared.
//
// A group is formed when every file in hand is waiting (nothing more can
// join soon), when the waiting files reach the count or byte limit, or when
// the first of them has waited longestWait (a file still being written must
// not hold the others back for long). The limits bound the files in hand as
// well: a worker that would exceed them waits before it starts its file, so
// the temporary copies on the disk and the files whose replacement is pending
// stay few and small however many workers there are. One file alone is
// always admitted, however large.
//
// The group also shares out the work itself: at most `workers` files are
// worked on at once, and a file that waits for its sync gives its place to
// the next one. So a run may keep many files in hand on as many threads
// while its computing stays within the jobs it was given.
//
// If the sync of any file of a group fails, every file of that group is told
// the failure: none of them may replace its original.
class CSyncGroup
{
public:
    // Brings one file's written data to the disk: 0 or an errno value.
    using SyncFunction = std::function<int(int descriptor)>;

    explicit CSyncGroup(int workers, SyncGroupLimits limits = SyncGroupLimits());
    ~CSyncGroup();

    // One file in hand, for as long as the object lives: constructing it
    // waits for room under the limits and for a worker's place.
    class CFileInHand
    {
    public:
        CFileInHand(CSyncGroup &group, qint64 bytes);
        ~CFileInHand();

    private:
        Q_DISABLE_COPY_MOVE(CFileInHand)
        CSyncGroup &m_group;
        qint64 m_bytes;
        CSyncGroup *m_outerGroup;
    };

    // For as long as the object lives, the calling thread's file in hand
    // gives up its worker's place: for a wait on something else than work
    // (a question to the user), during which other files must be able to
    // go on. Nothing happens on a thread that holds no place.
    class CAwayFromWork
    {
    public:
        explicit CAwayFromWork(CSyncGroup &group);
        ~CAwayFromWork();

    private:
        Q_DISABLE_COPY_MOVE(CAwayFromWork)
        CSyncGroup &m_group;
        const bool m_held;
    };

    // Blocks until the data written to descriptor (bytes of it) is durable,
    // synced together with the files of the other workers; returns 0, or the
    // errno of a failed sync of its group. A caller holding a file in hand
    // gives up its worker's place while it waits. With a folder, the entries
    // renamed into that folder before this call are made durable too (see
    // SyncFolder), once for all the files of the group that name it, after
    // their own syncs.
    int MakeDurable(int descriptor, qint64 bytes, const QString &folder = QString());

    // How each file is synced; fdatasync by default. Set before use.
    void SetSyncFunction(SyncFunction sync);
    // Called on a file in hand's thread before and after MakeDurable waits,
    // so that whoever hands out the work can start another file meanwhile.
    // Set before use.
    void SetWaitHooks(std::function<void()> waiting, std::function<void()> resumed);

    // How many groups have been synced, and how many files are in hand now,
    // for the curious and the tests.
    int GroupsSynced() const;
    int FilesInHand() const;

private:
    Q_DISABLE_COPY_MOVE(CSyncGroup)

    // A file waiting for its sync.
    struct Waiting
    {
        int descriptor;
        qint64 bytes;
        QString folder;
        std::chrono::steady_clock::time_point since;
        // The number of the group it goes into.
        quint64 group;
        // Its group's write-back has started: time to sync itself.
        bool syncNow = false;
        bool done = false;
        int error = 0;
    };

    bool GroupReady(std::chrono::steady_clock::time_point now) const;
    // Takes the waiting files as the group to sync, starts their write-back
    // and sends each to its sync.
    void FormGroup(std::unique_lock<std::mutex> &lock);
    // One file's sync of the group is over; the last one ends the group.
    void SyncDone(int error, std::unique_lock<std::mutex> &lock);
    void TakeWorkerPlace(std::unique_lock<std::mutex> &lock);
    // Under the lock; the caller wakes a thread for the place (m_place) once
    // it has let go of the lock.
    void GiveWorkerPlace();

    const int m_workers;
    const SyncGroupLimits m_limits;
    SyncFunction m_sync;
    std::function<void()> m_onWait;
    std::function<void()> m_onResume;

    mutable std::mutex m_mutex;
    // A file left the hand: room for another.
    std::condition_variable m_room;
    // A worker's place was given up.
    std::condition_variable m_place;
    // Wakes are aimed, and given after the lock is let go: with dozens of
    // files in hand, waking all of them at every change, or waking them into
    // a lock still held, costs more than the syncs save.
    // The oldest waiting file decides when its group is ready; woken by a
    // change that may complete the group (a file left the hand, the group
    // before it finished).
    std::condition_variable m_oldestWaiting;
    // The other files of a group sleep until it sends them to their syncs,
    // and then until it is done; groups alternate between the two, so a
    // group wakes only its own files (and at most the early arrivals of the
    // group after the next).
    std::condition_variable m_groupDone[2];
    quint64 m_groupsFormed = 0;
    std::vector<Waiting *> m_waiting;
    qint64 m_waitingBytes = 0;
    // The group being synced (empty while none is): its files, how many of
    // their syncs are still running, and the first failure among them.
    std::vector<Waiting *> m_syncingGroup;
    int m_syncsRunning = 0;
    int m_groupError = 0;
    int m_filesInHand = 0;
    qint64 m_bytesInHand = 0;
    int m_working = 0;
};

} // namespace FileSafety
