// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/batchrunner.h"

#include "repair/fixswfsound.h"

#include "swfparse/sparebuffer.h"

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <sys/resource.h>
#endif

namespace {

// Descriptors one file in hand may need at once: the file and its lock, the
// backup being copied and its source, the repaired copy and its check's
// reader, a folder, and one to spare.
constexpr qint64 DescriptorsPerFile = 8;
// Descriptors left to everything else the process may open meanwhile.
constexpr qint64 DescriptorReserve = 16;

// Where each item of a run stands.
enum class Stage {
    Waiting, // not started, or to be worked on again with its answer
    Working, // a worker has it
    Asking,  // its work needs the answer to its backup question
    Pending, // its repair waits for the committer
    Final,   // its outcome is final (or its work threw)
};

struct Item
{
    Stage stage = Stage::Waiting;
    BackupAnswer answer = BackupAnswer::NotAsked;
    qint64 bytes = 0;
    FixOutcome outcome;
    std::unique_ptr<CFixSWFSound> pending;
    QString question;
    std::exception_ptr error;
};

// One run: every count and every item's stage under one lock, each kind of
// thread waiting on its own condition.
class Run
{
public:
    Run(const BatchItems &items, const BatchControl &control)
        : m_items(items)
        , m_limits(control.limits.value_or(affordableLimits()))
        , m_sync(control.sync)
        , m_shouldStop(control.shouldStop)
        , m_lookInterval(control.lookInterval)
        , m_state(size_t(items.count))
    {
        for (qsizetype i = 0; i < items.count; ++i)
            m_state[size_t(i)].bytes = items.bytesOf ? std::max<qint64>(items.bytesOf(i), 0) : 0;
    }

    ~Run() { Close(); }

    void Start(int jobs)
    {
        m_jobs = jobs;
        for (int i = 0; i < jobs; ++i)
            m_threads.emplace_back([this] { WorkerLoop(); });
        m_threads.emplace_back([this] { CommitterLoop(); });
    }

    // Stops the threads once they have finished what they hold; pending
    // repairs not committed are then thrown away, rolling them back.
    void Close()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_closed = true;
        }
        m_toWorkers.notify_all();
        m_toCommitter.notify_all();
        for (std::thread &thread : m_threads)
            thread.join();
        m_threads.clear();
        for (Item &item : m_state)
            item.pending.reset();
    }

    // The calling thread's part; returns how many items were reported.
    qsizetype Report(const OverwriteQuestion &ask, const BatchControl &control)
    {
        const qsizetype count = m_items.count;
        qsizetype announced = -1;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            // What the workers and the committer have told so far. This
            // thread lets go of the lock for every callback below, and what
            // they tell meanwhile is not seen by the steps before it.
            const quint64 newsSeen = m_newsForCaller;
            // Results in list order, as the committer finished them.
            while (m_reported < m_committed) {
                Item &item = m_state[size_t(m_reported)];
                if (item.error) {
                    const std::exception_ptr error = item.error;
                    lock.unlock();
                    Close();
                    std::rethrow_exception(error);
                }
                const FixOutcome outcome = item.outcome;
                const qsizetype index = m_reported;
                lock.unlock();
                if (control.onDone)
                    control.onDone(index, outcome);
                lock.lock();
                ++m_reported;
                if (m_items.readOnly) {
                    --m_filesInHand;
                    m_bytesInHand -= item.bytes;
                }
                m_bytesChanged = false;
                m_bytesDone = m_bytesTotal = 0;
                // A file that waited for this one to be reported may start.
                m_toWorkers.notify_all();
            }
            // Asked after the reports, before any further file may start:
            // what was just reported may be the reason to stop (output that
            // can no longer be written).
            if (!m_stopping && control.shouldStop) {
                lock.unlock();
                const bool stop = control.shouldStop();
                lock.lock();
                if (stop) {
                    m_stopping = true;
                    m_toWorkers.notify_all();
                    m_toCommitter.notify_one();
                }
            }
            if (!m_stopping)
                Permit();
            if (announced != m_reported && m_reported < count && !m_stopping) {
                announced = m_reported;
                if (control.onStarted) {
                    lock.unlock();
                    control.onStarted(announced, count, m_items.pathOf(announced));
                    lock.lock();
                }
            }
            if (m_reported == count)
                break;
            Item &oldest = m_state[size_t(m_reported)];
            if (oldest.stage == Stage::Asking && !m_stopping) {
                const QString path = oldest.question;
                lock.unlock();
                const bool replace = ask && ask(path);
                // A stop that came while the question was open (a Cancel
                // closes it with "no") must not be taken for that answer.
                const bool stop = control.shouldStop && control.shouldStop();
                lock.lock();
                if (stop) {
                    m_stopping = true;
                    m_toWorkers.notify_all();
                    m_toCommitter.notify_one();
                    continue;
                }
                oldest.answer = replace ? BackupAnswer::Replace : BackupAnswer::Keep;
                oldest.stage = Stage::Waiting;
                m_again.insert(m_reported);
                m_toWorkers.notify_all();
                continue;
            }
            // Stopped, nothing at work, and the committer done with all it
            // could reach: what is left is not reached.
            if (m_stopping && m_working == 0 && !Committable(m_committed) && m_reported == m_committed)
                break;
            if (control.onBytes && m_bytesChanged.exchange(false)) {
                const qint64 done = m_bytesDone;
                const qint64 total = m_bytesTotal;
                lock.unlock();
                control.onBytes(done, total);
                lock.lock();
                continue;
            }
            // Only news told before this pass began is known to be taken in.
            if (m_newsForCaller == newsSeen)
                m_toCaller.wait_for(lock, m_lookInterval);
        }
        return m_reported;
    }

private:
    // Lets workers start further files: as many as keep jobs files at work
    // or done but not yet reported. A pending repair waits for the disk, not
    // for a processor, so it does not count; a file waiting for its
    // question's answer does. The calling thread permits each time after it
    // asked whether to stop, so that no file starts once it saw a stop, and
    // none after a report that is a reason to stop (output that can no
    // longer be written). A worker that hands a repair on to the
    // committer permits too: that hand-off reports nothing, and a worker
    // that waited for this thread to wake and permit the next file would
    // cost every small file two thread switches one after the other. So
    // does a worker that finished a file of a read-only run, once it has
    // asked whether to stop itself.
    void Permit()
    {
        const qsizetype before = m_permitted;
        m_permitted = std::max(m_permitted, PermittedUpTo(m_reported));
        if (m_permitted != before)
            m_toWorkers.notify_all();
    }

    // The end of what Permit lets start once the items before reported are
    // reported.
    qsizetype PermittedUpTo(qsizetype reported) const
    {
        // In a read-only run, files finished but not reported need no
        // processor either: those in hand that no worker has.
        const qsizetype finished = m_items.readOnly ? qsizetype(m_filesInHand - m_working) : 0;
        return std::min<qsizetype>(m_items.count, reported + m_pendingCount + finished + m_jobs);
    }

    bool Committable(qsizetype index) const
    {
        return !m_halted && index < m_items.count
                && (m_state[size_t(index)].stage == Stage::Pending || m_state[size_t(index)].stage == Stage::Final);
    }

    // The next item for a worker, or -1: items to work on again come first,
    // since they are older than any not started.
    qsizetype NextItem() const
    {
        if (m_stopping)
            return -1;
        if (!m_again.empty())
            return *m_again.begin();
        return m_nextFresh < m_permitted ? m_nextFresh : -1;
    }

    bool Admissible(qsizetype index) const
    {
        const qsizetype before = m_items.after ? m_items.after(index) : -1;
        if (before >= 0 && before >= m_reported)
            return false;
        // The oldest unfinished file goes in whatever is in hand: only it
        // may be what everything else waits for.
        if (index == m_reported)
            return true;
        const Item &item = m_state[size_t(index)];
        return m_filesInHand < m_limits.files && (m_filesInHand == 0 || m_bytesInHand + item.bytes <= m_limits.bytes);
    }

    // Whether the committer should take the ready files next in list order
    // now, rather than wait for the file after them to join the group. Each
    // group costs a journal commit and a flush of the disk's cache, whatever
    // its size, so a group is held open while the file after it is sure to
    // be handed on without the committer: a worker has it, or one will take
    // it without any file being committed first. Whatever needs a commit to
    // go on (a question, a limit, another name of a file in the group, a
    // stop) closes the group at once, so no file ever waits for a group that
    // waits for it. Half the files or bytes the run may hold close it too,
    // so that the workers have room to go on while it is synced.
    bool GroupReady() const
    {
        if (m_stopping)
            return true;
        int files = 0;
        qint64 bytes = 0;
        qsizetype next = m_committed;
        for (; Committable(next); ++next) {
            const Item &item = m_state[size_t(next)];
            if (item.error)
                return true;
            if (item.stage == Stage::Pending) {
                ++files;
                bytes += item.bytes;
            }
        }
        if (files >= std::max(1, m_limits.files / 2) || bytes >= m_limits.bytes / 2 || next == m_items.count)
            return true;
        return !ComesWithoutCommit(next);
    }

    // Whether the item at index, the first after the ready ones, will be
    // handed on by a worker without any file being committed first: a worker
    // has it, or it is the next for a worker (every item before it was
    // taken), nothing in hand keeps it out, and the calling thread will
    // permit it once it has reported what is committed already.
    bool ComesWithoutCommit(qsizetype index) const
    {
        const Item &item = m_state[size_t(index)];
        if (item.stage == Stage::Working)
            return true;
        if (item.stage != Stage::Waiting)
            return false;
        const bool permitted = index < m_permitted || index < PermittedUpTo(m_committed);
        return permitted && Admissible(index);
    }

    void WorkerLoop()
    {
        // File after file read into and written from the same large buffers.
        const SWFParse::CSpareBufferScope spareBuffer;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            qsizetype index = -1;
            // A worker without an item stays: a question answered later sends
            // its file back to work.
            m_toWorkers.wait(lock, [&] {
                index = NextItem();
                return m_closed || (index >= 0 && Admissible(index));
            });
            if (m_closed)
                return;
            if (!m_again.empty() && *m_again.begin() == index)
                m_again.erase(m_again.begin());
            else
                ++m_nextFresh;
            Item &item = m_state[size_t(index)];
            item.stage = Stage::Working;
            ++m_working;
            ++m_filesInHand;
            m_bytesInHand += item.bytes;
            const BackupAnswer answer = item.answer;
            lock.unlock();

            FileWork done;
            std::exception_ptr error;
            try {
                done = m_items.work(index, answer,
                                    [this, index](qint64 written, qint64 total) { NoteBytes(index, written, total); });
            } catch (...) {
                // Carried to the calling thread, which decides; a thread must
                // not let it go (that would end the program).
                error = std::current_exception();
            }
            // Asked without the run's lock, as the calling thread asks it: a
            // read-only run's worker starts the next file itself only when
            // nothing says to stop.
            const bool goOn = m_items.readOnly && !(m_shouldStop && m_shouldStop());

            lock.lock();
            --m_working;
            if (!error && !done.question.isEmpty()) {
                // Holds nothing while its question waits.
                --m_filesInHand;
                m_bytesInHand -= item.bytes;
                item.question = done.question;
                item.stage = Stage::Asking;
                m_toWorkers.notify_all();
            } else if (!error && done.pending) {
                item.pending = std::move(done.pending);
                item.stage = Stage::Pending;
                ++m_pendingCount;
                if (!m_stopping)
                    Permit();
            } else {
                // A read-only run's file stays in hand until it is reported,
                // which bounds how far its workers go on ahead of the reports.
                if (!m_items.readOnly) {
                    --m_filesInHand;
                    m_bytesInHand -= item.bytes;
                }
                item.outcome = std::move(done.outcome);
                item.error = error;
                item.stage = Stage::Final;
                if (goOn && !m_stopping)
                    Permit();
                m_toWorkers.notify_all();
                // With nothing pending there is nothing to sync: final
                // outcomes next in list order are handed to the calling
                // thread at once (an analysis never involves the committer).
                if (m_pendingCount == 0)
                    PassFinal();
            }
            // Woken only to commit: a committer woken for every file would
            // cost a thread switch a file and find its group still open.
            if (CommitterWanted())
                m_toCommitter.notify_one();
            TellCaller();
        }
    }

    // Whether the committer's wait is over. Every change that can make this
    // true wakes it: a worker handing on a file checks it, and a stop or the
    // end of the run always wakes it; the other changes (permits, reports,
    // files taken by workers) can only keep a group open longer.
    bool CommitterWanted() const { return m_closed || (Committable(m_committed) && GroupReady()); }

    // Moves m_committed past the final outcomes next in list order, which
    // need no commit, up to the first pending repair, unfinished item or
    // item whose work threw (the committer halts the run there).
    void PassFinal()
    {
        while (Committable(m_committed) && m_state[size_t(m_committed)].stage == Stage::Final
               && !m_state[size_t(m_committed)].error)
            ++m_committed;
    }

    void CommitterLoop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_toCommitter.wait(lock, [&] { return CommitterWanted(); });
            // A run being closed commits nothing more: what it did not
            // report is rolled back.
            if (m_closed)
                return;
            // The group: every item next in list order that is ready, up to
            // one whose work threw, after which the run ends.
            std::vector<qsizetype> indexes;
            std::vector<CFixSWFSound *> group;
            qsizetype end = m_committed;
            for (; Committable(end); ++end) {
                const Item &item = m_state[size_t(end)];
                if (item.stage == Stage::Pending) {
                    indexes.push_back(end);
                    group.push_back(item.pending.get());
                } else if (item.error) {
                    m_halted = true;
                    ++end;
                    break;
                }
            }
            if (!group.empty()) {
                lock.unlock();
                // The pending repairs are touched by this thread alone until
                // they are final; no worker moves m_committed meanwhile,
                // since they count as pending until then.
                CFixSWFSound::CommitTogether(group, m_sync);
                lock.lock();
            }
            for (const qsizetype index : indexes) {
                Item &item = m_state[size_t(index)];
                item.outcome = item.pending->Outcome();
                item.pending.reset();
                item.stage = Stage::Final;
                --m_pendingCount;
                --m_filesInHand;
                m_bytesInHand -= item.bytes;
            }
            m_committed = end;
            m_toWorkers.notify_all();
            TellCaller();
        }
    }

    // Under the lock: wakes the calling thread for a change it must see.
    void TellCaller()
    {
        ++m_newsForCaller;
        m_toCaller.notify_one();
    }

    // On a worker: the bytes of the file the run waits for reach the
    // calling thread; those of the others would make a bar jump about.
    void NoteBytes(qsizetype index, qint64 done, qint64 total)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (index != m_reported)
            return;
        m_bytesDone = done;
        m_bytesTotal = total;
        m_bytesChanged = true;
    }

    const BatchItems &m_items;
    const BatchLimits m_limits;
    const FileSafety::SyncFunction m_sync;
    const std::function<bool()> m_shouldStop;
    // How long the calling thread waits for news before it looks again
    // whether it is to stop and how far the file it waits for is.
    const std::chrono::milliseconds m_lookInterval;
    std::vector<Item> m_state;
    std::vector<std::thread> m_threads;

    std::mutex m_mutex;
    std::condition_variable m_toWorkers;
    std::condition_variable m_toCommitter;
    std::condition_variable m_toCaller;
    // Counts the changes told to the calling thread (TellCaller).
    quint64 m_newsForCaller = 0;
    bool m_closed = false;
    bool m_stopping = false;
    // An item's work threw: nothing after it is committed.
    bool m_halted = false;
    // The first item no worker has taken yet, and the items to be worked on
    // again with their answers.
    qsizetype m_nextFresh = 0;
    std::set<qsizetype> m_again;
    // Files before this one may be started (Permit).
    qsizetype m_permitted = 0;
    int m_jobs = 1;
    int m_pendingCount = 0;
    // Items before this one are final; the committer goes on from it.
    qsizetype m_committed = 0;
    // Items before this one are reported.
    qsizetype m_reported = 0;
    int m_working = 0;
    int m_filesInHand = 0;
    qint64 m_bytesInHand = 0;
    qint64 m_bytesDone = 0;
    qint64 m_bytesTotal = 0;
    std::atomic<bool> m_bytesChanged { false };
};

} // namespace

FileWork::FileWork() = default;
FileWork::FileWork(FileWork &&) noexcept = default;
FileWork &FileWork::operator=(FileWork &&) noexcept = default;
FileWork::~FileWork() = default;

#ifdef Q_OS_UNIX
namespace {

// How many descriptors this process has open: the entries of /proc/self/fd,
// counted by name alone (a listing that looked at each would stat every
// descriptor, and a window has many), less the one the listing itself
// holds. 0 where there is no such folder.
qint64 openDescriptors()
{
    DIR *folder = ::opendir("/proc/self/fd");
    if (!folder)
        return 0;
    qint64 count = 0;
    while (const dirent *entry = ::readdir(folder)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(folder);
    return std::max<qint64>(count - 1, 0);
}

} // namespace
#endif

BatchLimits affordableLimits()
{
    static std::once_flag raised;
    std::call_once(raised, [] {
#ifdef Q_OS_UNIX
        // The soft limit is often far below the hard one, which a process
        // may raise it to without asking anybody.
        struct rlimit limit = {};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
#endif
    });
    BatchLimits limits;
#ifdef Q_OS_UNIX
    struct rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        // What is open now (the window's connections, the terminal, files of
        // the libraries) is not there to be had.
        const qint64 open = openDescriptors();
        const qint64 free = qint64(limit.rlim_cur) - std::max<qint64>(open, 3) - DescriptorReserve;
        limits.files = int(std::clamp<qint64>(free / DescriptorsPerFile, 1, limits.files));
    }
#endif
    return limits;
}

qsizetype runBatch(const BatchItems &items, const OverwriteQuestion &ask, const BatchControl &control)
{
    if (items.count <= 0)
        return 0;
    Run run(items, control);
    run.Start(int(std::min<qsizetype>(std::max(control.jobs, 1), items.count)));
    return run.Report(ask, control);
}
