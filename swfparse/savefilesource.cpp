#include "swfparse/savefilesource.h"

#include "swfparse/filesource.h"
#include "swfparse/ioerror.h"

#ifdef Q_OS_LINUX
#include <cerrno>
#include <unistd.h>
#endif

namespace SWFParse {

CSaveFileSource::CSaveFileSource()
    : CDeviceSource(m_file, true)
{
}

CSaveFileSource::~CSaveFileSource()
{
    // Not Finish(): closing a QSaveFile directly is forbidden, and a source
    // that was never committed must not leave its temporary file behind.
    Discard();
}

bool CSaveFileSource::Open(const QString &path)
{
    Discard();
    m_file.setFileName(path);
    // The direct-write fallback would empty the destination before a single
    // byte of the new contents exists; a save that cannot be atomic fails.
    m_file.setDirectWriteFallback(false);
    ClearBits();
    ResetPosition();
    if (!m_file.open(QIODevice::WriteOnly)) {
        m_errorString = m_file.errorString();
        return false;
    }
    m_errorString.clear();
    return true;
}

bool CSaveFileSource::Commit()
{
    if (!m_file.isOpen())
        return false;
    CompletePendingByte();
    // QSaveFile::commit() stores the last buffered bytes while closing but
    // does not check that this worked, and would rename a truncated file over
    // the destination. Storing them here first catches a full disk in time.
    if (!m_file.flush()) {
        m_errorString = m_file.errorString();
        Discard();
        return false;
    }
    if (!m_file.commit()) {
        m_errorString = m_file.errorString();
        return false;
    }
    return true;
}

void CSaveFileSource::Discard()
{
    if (!m_file.isOpen())
        return;
    ClearBits();
    // A cancelled commit removes the temporary file at once, where merely
    // forgetting the device would keep it until this object is destroyed.
    m_file.cancelWriting();
    m_file.commit();
}

qint64 CSaveFileSource::Size() const
{
    const qint64 size = CDeviceSource::Size();
    if (m_file.isOpen() && m_file.error() != QFileDevice::NoError)
        CIOError::ThrowWriteError();
    return size;
}

void CSaveFileSource::CopyFrom(ISWFIterator &source, qint64 count)
{
    // Below this the flush that the kernel copy needs costs more than it saves.
    constexpr qint64 KernelCopyThreshold = 4096;
    auto *file = dynamic_cast<CFileSource *>(&source);
    const qint64 from = source.Tell();
    if (file && count >= KernelCopyThreshold && count <= source.Size() - from
        && CopyInKernel(file->File(), from, count))
        return;
    CDeviceSource::CopyFrom(source, count);
}

bool CSaveFileSource::CopyInKernel(QFile &input, qint64 from, qint64 count)
{
#ifdef Q_OS_LINUX
    CompletePendingByte();
    if (input.handle() < 0 || !m_file.isOpen() || m_file.handle() < 0)
        return false;
    // The kernel writes at explicit offsets behind the device's back, so
    // what the device still buffers must be in the file first.
    if (!m_file.flush())
        CIOError::ThrowWriteError();
    loff_t inOffset = from;
    loff_t outOffset = Tell();
    qint64 done = 0;
    while (done < count) {
        const ssize_t copied =
                ::copy_file_range(input.handle(), &inOffset, m_file.handle(), &outOffset, size_t(count - done), 0);
        if (copied < 0 && errno == EINTR)
            continue;
        if (copied < 0 && done == 0
            && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF))
            return false;
        if (copied < 0)
            CIOError::ThrowWriteError();
        if (copied == 0)
            CIOError::ThrowReadError();
        done += copied;
    }
    Seek(Tell() + count);
    return true;
#else
    Q_UNUSED(input);
    Q_UNUSED(from);
    Q_UNUSED(count);
    return false;
#endif
}

} // namespace SWFParse
