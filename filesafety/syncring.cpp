// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/syncring.h"

#include "filesafety/writeback.h"

#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(Q_OS_LINUX) && __has_include(<linux/io_uring.h>)
#define SONARELL_IO_URING 1
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace FileSafety {

#ifdef SONARELL_IO_URING

namespace {

// Syncs submitted at most at once: the ring's size. A larger group is
// synced in rounds of this many.
constexpr unsigned RingEntries = 256;

// One io_uring with its three shared areas, set up for a group and closed
// with it: the library the kernel offers for this (liburing) is not needed
// for so little.
class SyncRing
{
public:
    SyncRing()
    {
        io_uring_params params = {};
        m_fd = int(::syscall(__NR_io_uring_setup, RingEntries, &params));
        if (m_fd < 0)
            return;
        m_submitSize = params.sq_off.array + params.sq_entries * sizeof(unsigned);
        m_completeSize = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
        m_entriesSize = params.sq_entries * sizeof(io_uring_sqe);
        m_submit = Map(m_submitSize, IORING_OFF_SQ_RING);
        m_complete = Map(m_completeSize, IORING_OFF_CQ_RING);
        m_entries = static_cast<io_uring_sqe *>(Map(m_entriesSize, IORING_OFF_SQES));
        if (!m_submit || !m_complete || !m_entries)
            return;
        m_params = params;
        m_ready = true;
    }

    ~SyncRing()
    {
        if (m_entries)
            ::munmap(m_entries, m_entriesSize);
        if (m_complete)
            ::munmap(m_complete, m_completeSize);
        if (m_submit)
            ::munmap(m_submit, m_submitSize);
        if (m_fd >= 0)
            ::close(m_fd);
    }

    SyncRing(const SyncRing &) = delete;
    SyncRing &operator=(const SyncRing &) = delete;

    bool IsReady() const { return m_ready; }

    // Syncs the descriptors of indexes (at most RingEntries) side by side;
    // false when the ring failed before any of them was submitted.
    bool Sync(const std::vector<int> &descriptors, const std::vector<size_t> &indexes, std::vector<int> &errors)
    {
        unsigned *const tail = Field(m_submit, m_params.sq_off.tail);
        const unsigned mask = *Field(m_submit, m_params.sq_off.ring_mask);
        unsigned *const slots = Field(m_submit, m_params.sq_off.array);
        const unsigned first = *tail;
        for (unsigned i = 0; i < unsigned(indexes.size()); ++i) {
            const unsigned slot = (first + i) & mask;
            io_uring_sqe &entry = m_entries[slot];
            std::memset(&entry, 0, sizeof entry);
            entry.opcode = IORING_OP_FSYNC;
            entry.fd = descriptors[indexes[i]];
            entry.fsync_flags = IORING_FSYNC_DATASYNC;
            entry.user_data = indexes[i];
            slots[slot] = slot;
        }
        __atomic_store_n(tail, first + unsigned(indexes.size()), __ATOMIC_RELEASE);

        const unsigned count = unsigned(indexes.size());
        unsigned toSubmit = count;
        unsigned left = count;
        while (left > 0) {
            const long entered
                    = ::syscall(__NR_io_uring_enter, m_fd, toSubmit, left, IORING_ENTER_GETEVENTS, nullptr, 0);
            if (entered < 0 && errno != EINTR && errno != EAGAIN && errno != EBUSY) {
                const int failure = errno;
                // Nothing submitted: the caller syncs these itself.
                if (toSubmit == count)
                    return false;
                // The ones not submitted are synced here; those under way
                // whose end cannot be learnt any more count as failed, so
                // that none of their files replaces anything.
                for (unsigned i = count - toSubmit; i < count; ++i)
                    errors[indexes[i]] = SyncData(descriptors[indexes[i]]);
                left -= toSubmit;
                toSubmit = 0;
                if (left > 0 && Collect(descriptors, errors, left) == 0) {
                    for (const size_t index : indexes) {
                        if (errors[index] == 0)
                            errors[index] = failure;
                    }
                    return true;
                }
                continue;
            }
            if (entered > 0)
                toSubmit -= std::min(toSubmit, unsigned(entered));
            Collect(descriptors, errors, left);
        }
        return true;
    }

private:
    // Takes in the completions there are, each into errors; returns how
    // many, and counts them off left.
    unsigned Collect(const std::vector<int> &descriptors, std::vector<int> &errors, unsigned &left)
    {
        unsigned *const head = Field(m_complete, m_params.cq_off.head);
        const unsigned *const done = Field(m_complete, m_params.cq_off.tail);
        const unsigned mask = *Field(m_complete, m_params.cq_off.ring_mask);
        const auto *const completions
                = reinterpret_cast<const io_uring_cqe *>(static_cast<char *>(m_complete) + m_params.cq_off.cqes);
        unsigned seen = *head;
        const unsigned end = __atomic_load_n(done, __ATOMIC_ACQUIRE);
        unsigned taken = 0;
        for (; seen != end; ++seen, ++taken) {
            const io_uring_cqe &completion = completions[seen & mask];
            const size_t index = size_t(completion.user_data);
            int error = completion.res < 0 ? -completion.res : 0;
            // A kernel whose ring cannot sync this kind of file says so; the
            // file is synced the plain way.
            if (error == EINVAL || error == EOPNOTSUPP)
                error = SyncData(descriptors[index]);
            errors[index] = error;
        }
        __atomic_store_n(head, seen, __ATOMIC_RELEASE);
        left -= std::min(left, taken);
        return taken;
    }

    void *Map(size_t size, off_t offset) const
    {
        void *area = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, m_fd, offset);
        return area == MAP_FAILED ? nullptr : area;
    }

    static unsigned *Field(void *area, unsigned offset)
    {
        return reinterpret_cast<unsigned *>(static_cast<char *>(area) + offset);
    }

    int m_fd = -1;
    bool m_ready = false;
    io_uring_params m_params = {};
    void *m_submit = nullptr;
    void *m_complete = nullptr;
    io_uring_sqe *m_entries = nullptr;
    size_t m_submitSize = 0;
    size_t m_completeSize = 0;
    size_t m_entriesSize = 0;
};

} // namespace

bool SyncSideBySide(const std::vector<int> &descriptors, std::vector<int> &errors)
{
    errors.assign(descriptors.size(), 0);
    std::vector<size_t> round;
    for (size_t i = 0; i < descriptors.size(); ++i) {
        if (descriptors[i] >= 0)
            round.push_back(i);
    }
    if (round.empty())
        return true;
    // A lone sync has no flush to share: setting up a ring (and the kernel
    // worker that carries it) would only cost more than the sync itself,
    // as for every single recording repaired.
    if (round.size() == 1) {
        errors[round.front()] = SyncData(descriptors[round.front()]);
        return true;
    }
    SyncRing ring;
    if (!ring.IsReady())
        return false;
    for (size_t start = 0; start < round.size(); start += RingEntries) {
        const std::vector<size_t> part(round.begin() + qsizetype(start),
                                       round.begin() + qsizetype(std::min(round.size(), start + RingEntries)));
        if (!ring.Sync(descriptors, part, errors)) {
            for (const size_t index : part)
                errors[index] = SyncData(descriptors[index]);
        }
    }
    return true;
}

#else

bool SyncSideBySide(const std::vector<int> &descriptors, std::vector<int> &errors)
{
    Q_UNUSED(descriptors);
    errors.clear();
    return false;
}

#endif

} // namespace FileSafety
