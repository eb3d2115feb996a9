#include "swfparse/filesource.h"

#include "swfparse/ioerror.h"

#include <algorithm>

namespace SWFParse {

CFileSource::CFileSource()
    : CDeviceSource(m_file, false)
{
}

CFileSource::~CFileSource()
{
    Finish();
}

namespace {
bool readOnly(const QFile &file)
{
    return file.isOpen() && !(file.openMode() & QIODevice::WriteOnly);
}
}

qint64 CFileSource::Size() const
{
    if (!readOnly(m_file))
        return CDeviceSource::Size();
    if (m_readOnlySize < 0)
        m_readOnlySize = CDeviceSource::Size();
    return m_readOnlySize;
}

quint8 CFileSource::ReadByte()
{
    // A file that may be written through this source could change under
    // the read-ahead.
    if (!readOnly(m_file))
        return CDeviceSource::ReadByte();

    // Enough for a tag header and the small tags between large ones.
    constexpr qint64 ReadAheadSize = 512;
    const qint64 position = Tell();
    qint64 offset = position - m_readAheadStart;
    if (offset < 0 || offset >= m_readAhead.size()) {
        const qint64 count = std::min(ReadAheadSize, Size() - position);
        if (count <= 0)
            CIOError::ThrowReadError();
        m_readAhead.resize(count);
        ReadAt(position, m_readAhead.data(), count);
        m_readAheadStart = position;
        offset = 0;
    }
    MoveTo(position + 1);
    ResetBitState();
    return quint8(m_readAhead.at(offset));
}

} // namespace SWFParse
