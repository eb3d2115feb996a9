// SPDX-License-Identifier: GPL-3.0-or-later

#include "swfparse/swfiterator.h"

#include "swfparse/ioerror.h"
#include "swfparse/littleendian.h"

#include <algorithm>
#include <vector>

namespace SWFParse {

namespace {
// Tag bodies are copied through a buffer of at most this size, so copying a
// large tag does not hold the whole body in memory twice.
constexpr qint64 CopyChunk = qint64(1) << 20;
} // namespace

ISWFIterator::ISWFIterator(bool writable)
    : m_writable(writable)
{
}

ISWFIterator::~ISWFIterator() = default;

std::unique_ptr<ISWFIterator> ISWFIterator::OpenAnotherReader() const
{
    return nullptr;
}

const char *ISWFIterator::HeldAt(qint64, qint64) const
{
    return nullptr;
}

void ISWFIterator::CheckComplete() { }

bool ISWFIterator::FoundDamaged() const
{
    return false;
}

// Bits not yet filled in the pending byte go out as zeros, because WriteBits clears the buffer
// before each new byte.
void ISWFIterator::CompletePendingByte()
{
    if (m_bitPosition == 0)
        return;
    // Cleared before WriteByte, which calls this method again; with the position still set, the
    // two would recurse without end.
    m_bitPosition = 0;
    if (m_writable)
        WriteByte(quint8(m_bitBuffer & 0xFF));
}

// Moves no data and returns 0; it only drops the bit state, so the next ReadBits fetches a fresh
// byte.
quint8 ISWFIterator::ReadByte()
{
    m_bitPosition = 0;
    return 0;
}

void ISWFIterator::WriteByte(quint8)
{
    CompletePendingByte();
    m_bitBuffer = 0;
}

bool ISWFIterator::Skip(qint64 delta)
{
    return Seek(Tell() + delta);
}

QByteArray ISWFIterator::ReadArrayAt(qint64 position, qint64 count)
{
    // Subtracting from Size() keeps a huge count from overflowing, as position + count could.
    if (count < 0 || position < 0 || count > Size() - position)
        CIOError::ThrowReadError(position);
    QByteArray bytes(count, Qt::Uninitialized);
    ReadAt(position, bytes.data(), count);
    return bytes;
}

void ISWFIterator::Write(const char *data, qint64 count)
{
    WriteAt(Tell(), data, count);
    Skip(count);
}

void ISWFIterator::CopyFrom(ISWFIterator &source, qint64 count)
{
    const qint64 from = source.Tell();
    // A source positioned past its end has a negative remainder, so even a count of 0 fails here.
    if (count < 0 || count > source.Size() - from)
        CIOError::ThrowReadError(from);
    std::vector<char> buffer(size_t(std::min(count, CopyChunk)));
    for (qint64 done = 0; done < count;) {
        const qint64 chunk = std::min(count - done, CopyChunk);
        source.ReadAt(from + done, buffer.data(), chunk);
        Write(buffer.data(), chunk);
        done += chunk;
    }
}

void ISWFIterator::WriteTagHeader(quint16 code, quint32 length)
{
    // The low six bits, all set, announce that a 32-bit length follows. Code 12 gives 0x300 | 0x3F
    // = 0x33F.
    const quint16 codeAndLength = quint16((code << 6) | 0x3F);
    WriteUI16(*this, codeAndLength);
    WriteUI32(*this, length);
}

void ISWFIterator::WriteTag(ISWFIterator &source, quint16 code, quint32 length)
{
    WriteTagHeader(code, length);
    CopyFrom(source, length);
}

void ISWFIterator::WriteTagFrom(ISWFIterator &source, quint16 code)
{
    // CopyFrom starts at the source's current position, so it must be at 0 for Size() to match the
    // body.
    source.Seek(0);
    WriteTag(source, code, quint32(source.Size()));
}

quint32 ISWFIterator::ReadBits(int count)
{
    quint32 result = 0;
    for (int i = 0; i < count; ++i) {
        // A new byte is fetched only when a bit is needed, so a count of 0 reads nothing. From
        // 0xB4, 3 bits give 5 and the next 5 give 20.
        if (m_bitPosition == 0)
            m_bitBuffer = ReadByte();
        const quint32 bit = (quint32(m_bitBuffer) >> (7 - m_bitPosition)) & 1;
        m_bitPosition = (m_bitPosition + 1) % 8;
        result = (result << 1) | bit;
    }
    return result;
}

void ISWFIterator::WriteBits(quint32 value, int count)
{
    for (int i = count - 1; i >= 0; --i) {
        if (m_bitPosition == 0)
            m_bitBuffer = 0;
        if ((value >> i) & 1)
            m_bitBuffer |= 1 << (7 - m_bitPosition);
        m_bitPosition = (m_bitPosition + 1) % 8;
        // The position has wrapped to 0, so WriteByte finds nothing pending and stores just this
        // byte. Writing 5 in 3 bits to a fresh byte leaves 0xA0 pending.
        if (m_bitPosition == 0)
            WriteByte(quint8(m_bitBuffer & 0xFF));
    }
}

quint32 ISWFIterator::ReadUI32()
{
    // Qualified because the member of the same name would hide the free function.
    return SWFParse::ReadUI32(*this);
}

void ISWFIterator::WriteArray(const QByteArray &bytes)
{
    Write(bytes.constData(), bytes.size());
}

} // namespace SWFParse
