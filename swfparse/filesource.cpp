// SPDX-License-Identifier: GPL-3.0-or-later

#include "swfparse/filesource.h"

#include "swfparse/ioerror.h"
#include "swfparse/sparebuffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#ifdef RWF_NOWAIT
#define SONARELL_READ_NOWAIT
#endif
#else
#include <QFileInfo>
#endif
#include "filesafety/filestate.h"
#include "filesafety/openfile.h"

#ifdef Q_OS_WIN
#include <io.h>
#endif

namespace SWFParse {

namespace {
// Large enough that a recording is read in pieces as large as a copy takes,
// small enough to be little beside the buffers of the copy a repair writes.
constexpr qint64 ReadAheadSize = qint64(1) << 20;
// The first read-ahead of a file: an analysis reads only the start of a
// file, often a few hundred bytes, so the read-ahead grows to its full size
// only as a parse goes on.
constexpr qint64 FirstReadAheadSize = qint64(4) << 10;
// What a refill right where the last one ended keeps of it, in front of the
// new bytes: see HeldAt. The sound a repair writes before a frame lies
// mostly in the blocks of the last few frames.
constexpr qint64 KeptBytes = qint64(256) << 10;
// A read-ahead from this size on takes the thread's spare buffer, and gives
// its own back when its reader goes: smaller ones (an analysis that reads a
// file's start, the sound's reader) would only take it from the next file's
// reader.
constexpr qint64 SpareBytes = qint64(64) << 10;
std::atomic<qint64> bytesReadFromFiles { 0 };
std::atomic<qint64> readsFromFiles { 0 };

// A recording is read from its start to its end, its sound again a little
// behind: the system may read further ahead than it would. Where it takes
// no such advice, it is left to find that out itself.
void readsInOrder(int fd)
{
#if defined(Q_OS_UNIX) && defined(POSIX_FADV_SEQUENTIAL)
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#else
    Q_UNUSED(fd);
#endif
}
} // namespace

qint64 CFileSource::BytesReadFromFiles()
{
    return bytesReadFromFiles.load(std::memory_order_relaxed);
}

qint64 CFileSource::ReadsFromFiles()
{
    return readsFromFiles.load(std::memory_order_relaxed);
}

CFileSource::CFileSource()
    : CDeviceSource(m_file, false)
{
}

CFileSource::~CFileSource()
{
    Finish();
    // The next reader on this thread, of the next file in a batch, reads
    // into the same pages.
    if (m_readAhead.capacity() >= SpareBytes)
        KeepSpareBuffer(std::move(m_readAhead));
}

bool CFileSource::OpenForReading(const QString &path)
{
    m_openedForReading = false;
    if (m_file.isOpen())
        m_file.close();
    m_file.setFileName(path);
    m_writable = false;
    m_readsExactly = false;
    m_readAhead.clear();
    m_readAheadLimit = FirstReadAheadSize;
    m_directEnd = -1;
    m_readOnlySize = -1;
    ClearBits();
    ResetPosition();
#ifdef Q_OS_UNIX
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
    // writer. The type is checked on the open descriptor, so a FIFO put in
    // the file's place after any earlier look is refused all the same.
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status = {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return false;
    }
    if (!m_file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    m_readOnlySize = qint64(status.st_size);
    m_openedForReading = true;
    readsInOrder(fd);
    return true;
#else
    // Without FIFOs in the file system, a look at the type before opening
    // keeps devices and the like out.
    if (!QFileInfo(path).isFile())
        return false;
#ifdef Q_OS_WIN
    // Opened sharing deletion (Qt's own open does not), so that a repair
    // can put its copy in the file's place while the file is still read.
    const int fd = FileSafety::OpenForReading(path, FileSafety::Links::Follow);
    if (fd < 0)
        return false;
    if (!m_file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::_close(fd);
        return false;
    }
    m_openedForReading = true;
#else
    m_openedForReading = m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
#endif
    return m_openedForReading;
#endif
}

std::unique_ptr<ISWFIterator> CFileSource::OpenAnotherReader() const
{
    if (!m_openedForReading)
        return nullptr;
    auto reader = std::make_unique<CFileSource>();
    const int fd = FileSafety::AnotherDescriptor(m_file.handle());
    if (fd < 0)
        return nullptr;
    if (!reader->m_file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        FileSafety::CloseDescriptor(fd);
        return nullptr;
    }
    reader->m_openedForReading = true;
    reader->m_readsExactly = true;
    // Both read one file, which is taken not to change size while it is read.
    reader->m_readOnlySize = Size();
    return reader;
}

std::unique_ptr<CFileSource> CFileSource::ReaderOfDescriptor(int descriptor)
{
    const int fd = FileSafety::AnotherDescriptor(descriptor);
    if (fd < 0)
        return nullptr;
    return ReaderTaking(fd);
}

std::unique_ptr<CFileSource> CFileSource::ReaderTaking(int fd)
{
    auto reader = std::make_unique<CFileSource>();
    FileSafety::FileState state;
    if (!FileSafety::StateOfOpenFile(fd, &state)
        || !reader->m_file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        FileSafety::CloseDescriptor(fd);
        return nullptr;
    }
    reader->m_readOnlySize = state.size;
    reader->m_openedForReading = true;
    readsInOrder(fd);
    return reader;
}

bool CFileSource::ReadOnly() const
{
    return m_openedForReading || (m_file.isOpen() && !(m_file.openMode() & QIODevice::WriteOnly));
}

qint64 CFileSource::Size() const
{
    if (!ReadOnly())
        return CDeviceSource::Size();
    if (m_readOnlySize < 0)
        m_readOnlySize = CDeviceSource::Size();
    return m_readOnlySize;
}

const char *CFileSource::HeldAt(qint64 position, qint64 count) const
{
    if (const char *own = OwnHeldAt(position, count))
        return own;
    return m_leader ? m_leader->OwnHeldAt(position, count) : nullptr;
}

const char *CFileSource::OwnHeldAt(qint64 position, qint64 count) const
{
    const qint64 offset = position - m_readAheadStart;
    if (!ReadOnly() || count < 0 || offset < 0 || count > m_readAhead.size() - offset)
        return nullptr;
    return m_readAhead.constData() + offset;
}

bool CFileSource::ReadFromFile(qint64 position, char *destination, qint64 count, Wait wait)
{
#ifdef Q_OS_UNIX
    const int fd = m_file.handle();
    while (count > 0) {
#ifdef SONARELL_READ_NOWAIT
        iovec piece { destination, size_t(count) };
        const ssize_t got = wait == Wait::Yes ? ::pread(fd, destination, size_t(count), off_t(position))
                                              : ::preadv2(fd, &piece, 1, off_t(position), RWF_NOWAIT);
#else
        if (wait == Wait::No)
            return false;
        const ssize_t got = ::pread(fd, destination, size_t(count), off_t(position));
#endif
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytesReadFromFiles.fetch_add(got, std::memory_order_relaxed);
        readsFromFiles.fetch_add(1, std::memory_order_relaxed);
        destination += got;
        position += got;
        count -= got;
    }
    return true;
#else
    if (wait == Wait::No || !m_file.seek(position) || m_file.read(destination, count) != count)
        return false;
    bytesReadFromFiles.fetch_add(count, std::memory_order_relaxed);
    readsFromFiles.fetch_add(1, std::memory_order_relaxed);
    return true;
#endif
}

bool CFileSource::ReadFollowing(qint64 position, char *destination, qint64 count, Wait wait)
{
    if (!m_leader || count <= 0)
        return ReadFromFile(position, destination, count, wait);
    const qint64 start = m_leader->m_readAheadStart;
    const qint64 from = std::max(position, start);
    const qint64 to = std::min(position + count, start + m_leader->m_readAhead.size());
    if (from >= to)
        return ReadFromFile(position, destination, count, wait);
    std::memcpy(destination + (from - position), m_leader->m_readAhead.constData() + (from - start), size_t(to - from));
    return (from == position || ReadFromFile(position, destination, from - position, wait))
            && (to == position + count || ReadFromFile(to, destination + (to - position), position + count - to, wait));
}

bool CFileSource::FillReadAhead(qint64 position, qint64 atLeast)
{
    const qint64 end = m_readAheadStart + m_readAhead.size();
    const qint64 gap = position - end;
    // Right after a read that went straight into a caller's buffer there is
    // no gap: its bytes were read, only not kept.
    const bool smallGap = gap > 0 && gap < ReadAheadSize && !m_readAhead.isEmpty() && position != m_directEnd;
    // A reader another follows reads on through a small gap, keeping what
    // lies behind it: its follower is about to read those bytes.
    if (m_leading && smallGap)
        return Refill(end, gap + atLeast, Wait::Yes);
        // A parse that passes over a body of less than a read-ahead takes the
        // bytes after it from the cache where the system holds them; where it
        // does not, it reads on through the body instead: from the disk a few
        // hundred KiB more cost less than a jump, and the tags after it come in
        // the same read.
        // Where the system cannot tell what it holds, the parse jumps.
#ifdef SONARELL_READ_NOWAIT
    if (smallGap && !m_readsExactly && !m_leader) {
        if (Refill(position, atLeast, Wait::No))
            return true;
        m_readAhead.clear();
        m_readAheadStart = end;
        return Refill(end, gap + atLeast, Wait::Yes);
    }
#endif
    return Refill(position, atLeast, Wait::Yes);
}

bool CFileSource::Refill(qint64 position, qint64 atLeast, Wait wait)
{
    // A refill at or shortly after where the last one ended is a parse
    // reading on through small tags, and the read-ahead grows. One further
    // on comes after bytes that were passed over or read straight into a
    // caller's buffer, such as a large tag body: the read-ahead starts small
    // again, so that reading the next tag's header does not pull in the
    // body that follows it.
    // A refill where a read straight into a caller's buffer ended reads on
    // too: a check that digests every tag body reads that way, and would
    // otherwise read its file a tag at a time.
    const qint64 end = m_readAheadStart + m_readAhead.size();
    if ((position < end || position - end >= m_readAheadLimit) && position != m_directEnd)
        m_readAheadLimit = FirstReadAheadSize;
    qint64 wanted = m_readsExactly ? atLeast : std::max(m_readAheadLimit, atLeast);
    // A follower reads a little, and never into what its leader holds.
    if (m_leader) {
        wanted = std::max(atLeast, FirstReadAheadSize);
        if (m_leader->m_readAheadStart > position)
            wanted = std::max(atLeast, std::min(wanted, m_leader->m_readAheadStart - position));
    }
    const qint64 count = std::min(wanted, Size() - position);
    if (position < 0 || count <= 0 || count < atLeast)
        return false;
    m_readAheadLimit = std::min(ReadAheadSize, 2 * m_readAheadLimit);
    // Reading on, the last bytes held stay in front: another reader of the
    // same file that borrows them (the repair's sound) mostly wants what the
    // parse has just passed, such as the sound block before a ShowFrame.
    const bool keeps = position == end && m_keepsBehind && !m_readsExactly && !m_leader;
    const qint64 kept = keeps ? std::min(m_readAhead.size(), KeptBytes) : 0;
    if (kept > 0)
        std::memmove(m_readAhead.data(), m_readAhead.constData() + m_readAhead.size() - kept, size_t(kept));
    // A read-ahead growing large enough takes the thread's spare buffer,
    // if it has one, instead of growing by steps into new memory.
    if (m_readAhead.capacity() < kept + count && kept + count >= SpareBytes) {
        QByteArray spare = TakeSpareBuffer(kept + count);
        if (!spare.isNull()) {
            spare.resize(kept);
            if (kept > 0)
                std::memcpy(spare.data(), m_readAhead.constData(), size_t(kept));
            m_readAhead.swap(spare);
        }
    }
    m_readAhead.resize(kept + count);
    if (!ReadFollowing(position, m_readAhead.data() + kept, count, wait)) {
        m_readAhead.clear();
        return false;
    }
    m_readAheadStart = position - kept;
    return true;
}

quint8 CFileSource::ReadByte()
{
    // A file that may be written through this source could change under
    // the read-ahead.
    if (!ReadOnly())
        return CDeviceSource::ReadByte();

    const qint64 position = Tell();
    qint64 offset = position - m_readAheadStart;
    if (offset < 0 || offset >= m_readAhead.size()) {
        if (const char *led = m_leader ? m_leader->OwnHeldAt(position, 1) : nullptr) {
            MoveTo(position + 1);
            ResetBitState();
            return quint8(*led);
        }
        if (!FillReadAhead(position))
            CIOError::ThrowReadError(position);
        offset = position - m_readAheadStart;
    }
    MoveTo(position + 1);
    ResetBitState();
    return quint8(m_readAhead.at(offset));
}

bool CFileSource::Seek(qint64 position)
{
    if (!m_openedForReading)
        return CDeviceSource::Seek(position);
    CompletePendingByte();
    if (position < 0)
        return false;
    MoveTo(position);
    return true;
}

bool CFileSource::ReadAt(qint64 position, char *destination, qint64 count)
{
    if (!ReadOnly())
        return CDeviceSource::ReadAt(position, destination, count);

    // As the device-backed ReadAt, whose Seek calls drop a partly read byte.
    CompletePendingByte();
    if (position < 0 || count < 0 || count > Size() - position)
        CIOError::ThrowReadError(position);
    const qint64 asked = position;
    // What the read-ahead holds of the bytes is taken from it, so that no
    // byte is read from the file twice.
    const qint64 offset = position - m_readAheadStart;
    if (offset >= 0 && offset < m_readAhead.size()) {
        const qint64 held = std::min(count, m_readAhead.size() - offset);
        std::memcpy(destination, m_readAhead.constData() + offset, size_t(held));
        position += held;
        destination += held;
        count -= held;
    }
    if (count == 0)
        return true;
    // The rest goes straight into the caller's buffer when it is at least
    // what the next refill would read: copying it through the read-ahead
    // would only cost a second copy. A follower reads no more than it is
    // asked for, so it always does.
    if (count >= m_readAheadLimit || m_readsExactly || m_leader) {
        if (!ReadFollowing(position, destination, count))
            CIOError::ThrowReadError(asked);
        m_directEnd = position + count;
        return true;
    }
    if (!FillReadAhead(position, count))
        CIOError::ThrowReadError(asked);
    std::memcpy(destination, m_readAhead.constData() + (position - m_readAheadStart), size_t(count));
    return true;
}

} // namespace SWFParse
