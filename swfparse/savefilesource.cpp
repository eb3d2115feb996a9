#include "savefilesource.h"

#include "ioerror.h"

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

} // namespace SWFParse
