// SPDX-License-Identifier: GPL-3.0-or-later

#include "swfparse/boundedsource.h"

#include "swfparse/ioerror.h"

#include <algorithm>

namespace SWFParse {

// Limits reads on a shared source to the window last set by SetWindow. ReadByte, ReadAt and
// ReadArrayAt check the range through Inside before they touch the source, and throw when it does
// not fit; writes throw regardless. Until SetWindow is called the window is empty.
CBoundedSource::CBoundedSource(ISWFIterator &source)
    : ISWFIterator(false)
    , m_source(source)
{
}

void CBoundedSource::SetWindow(qint64 begin, qint64 end)
{
    m_begin = begin;
    m_end = end;
    ClearBits();
}

bool CBoundedSource::Inside(qint64 position, qint64 count) const
{
    // Subtracting from m_end avoids the overflow that position + count could cause. In the window
    // [100, 110), 2 bytes at 108 fit and 3 do not; 0 bytes at 110 do.
    return count >= 0 && position >= m_begin && position <= m_end && count <= m_end - position;
}

quint8 CBoundedSource::ReadByte()
{
    const qint64 position = m_source.Tell();
    if (!Inside(position, 1))
        CIOError::ThrowReadError(position);
    const quint8 byte = m_source.ReadByte();
    ResetBitState();
    return byte;
}

void CBoundedSource::WriteByte(quint8)
{
    CIOError::ThrowWriteError(m_source.Tell());
}

qint64 CBoundedSource::Tell() const
{
    return m_source.Tell();
}

bool CBoundedSource::Seek(qint64 position)
{
    // Not writable, so a pending bit byte is simply dropped.
    CompletePendingByte();
    // The window is not checked here: a position outside it fails at the next read instead.
    return m_source.Seek(position);
}

bool CBoundedSource::ReadAt(qint64 position, char *destination, qint64 count)
{
    if (!Inside(position, count))
        CIOError::ThrowReadError(position);
    return m_source.ReadAt(position, destination, count);
}

bool CBoundedSource::WriteAt(qint64 position, const char *, qint64)
{
    CIOError::ThrowWriteError(position);
}

qint64 CBoundedSource::Size() const
{
    // A tag may claim more than the file holds; the size is what can be read.
    return std::min(m_end, m_source.Size());
}

const char *CBoundedSource::HeldAt(qint64 position, qint64 count) const
{
    return Inside(position, count) ? m_source.HeldAt(position, count) : nullptr;
}

QByteArray CBoundedSource::ReadArrayAt(qint64 position, qint64 count)
{
    if (!Inside(position, count))
        CIOError::ThrowReadError(position);
    return m_source.ReadArrayAt(position, count);
}

} // namespace SWFParse
