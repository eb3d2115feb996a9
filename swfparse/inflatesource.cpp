// SPDX-License-Identifier: GPL-3.0-or-later

#include "swfparse/inflatesource.h"

#include "swfparse/compressors.h"
#include "swfparse/filesource.h"
#include "swfparse/ioerror.h"
#include "swfparse/littleendian.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace SWFParse {

namespace {
constexpr qint64 HeaderBytes = 8;
// Fewer bytes than this after the header cannot be a zlib stream of an SWF.
constexpr qint64 MinimumPayload = 20;
constexpr qint64 WindowSize = qint64(64) << 10;
constexpr qint64 FirstWindowSize = qint64(4) << 10;
constexpr qint64 InputSize = qint64(64) << 10;
// zlib counts in unsigned int.
constexpr qint64 MaxStep = std::numeric_limits<uInt>::max();
} // namespace

CInflateSource::CInflateSource(std::unique_ptr<CFileSource> file)
    : ISWFIterator(false)
    , m_file(std::move(file))
    , m_stream(std::make_unique<z_stream>())
{
}

CInflateSource::~CInflateSource()
{
    if (m_streamOpen)
        RegisteredCompressors().inflateFinish(m_stream.get());
}

std::unique_ptr<CInflateSource> CInflateSource::Open(std::unique_ptr<CFileSource> file)
{
    const Compressors &zlib = RegisteredCompressors();
    if (!zlib.inflateBegin || !zlib.inflateStep || !zlib.inflateFinish || !file)
        return nullptr;
    if (file->Size() - HeaderBytes < MinimumPayload)
        return nullptr;
    std::unique_ptr<CInflateSource> source(new CInflateSource(std::move(file)));
    source->m_file->ReadAt(0, source->m_header, HeaderBytes);
    source->m_header[0] = 'F';
    source->m_declared = LoadUI32(source->m_header + 4);
    // Eight bytes would be a header with nothing after it.
    if (source->m_declared <= HeaderBytes)
        return nullptr;
    source->m_input.resize(InputSize);
    // One byte more than a window, to notice a small file that inflates to
    // more than it declares.
    source->m_window.resize(WindowSize + 1);
    if (!source->Restart())
        return nullptr;

    // The whole stream is checked before anyone parses it: a file whose
    // stream is damaged anywhere, cut short, or longer than it declares is
    // refused as a whole, as it always was, rather than read as far as it
    // goes and judged (or repaired) by a part of itself.
    const qint64 length = source->VerifiedLength();
    if (length < 0 || !source->Restart())
        return nullptr;
    source->m_knownEnd = HeaderBytes + length;
    return source;
}

qint64 CInflateSource::VerifiedLength()
{
    const qint64 expected = m_declared - HeaderBytes;
    qint64 total = 0;
    while (!m_ended) {
        // One byte more than is left of the declared length, so that a
        // stream longer than its claim is noticed without inflating its
        // excess (a small claim on a bomb ends here early).
        const qint64 room = std::min<qint64>(m_window.size(), expected - total + 1);
        total += InflateInto(m_window.data(), room);
        if (total > expected)
            return -1;
    }
    // zlib says the stream ended only when its check value agreed.
    return m_complete ? total : -1;
}

bool CInflateSource::Restart()
{
    const Compressors &zlib = RegisteredCompressors();
    if (m_streamOpen) {
        zlib.inflateFinish(m_stream.get());
        m_streamOpen = false;
    }
    *m_stream = z_stream();
    if (zlib.inflateBegin(m_stream.get(), ZLIB_VERSION, int(sizeof(z_stream))) != Z_OK)
        return false;
    m_streamOpen = true;
    m_compressedPosition = HeaderBytes;
    m_windowStart = HeaderBytes;
    m_windowSize = 0;
    m_windowLimit = FirstWindowSize;
    m_inflated = HeaderBytes;
    m_ended = false;
    m_complete = false;
    return true;
}

qint64 CInflateSource::InflateInto(char *out, qint64 capacity)
{
    z_stream &stream = *m_stream;
    const InflateStep inflateStep = RegisteredCompressors().inflateStep;
    qint64 produced = 0;
    while (produced < capacity && !m_ended) {
        if (stream.avail_in == 0) {
            const qint64 count = std::min(InputSize, m_file->Size() - m_compressedPosition);
            if (count > 0) {
                m_file->ReadAt(m_compressedPosition, m_input.data(), count);
                m_compressedPosition += count;
            }
            stream.next_in = reinterpret_cast<Bytef *>(m_input.data());
            stream.avail_in = uInt(std::max<qint64>(count, 0));
        }
        const qint64 room = std::min(capacity - produced, MaxStep);
        stream.next_out = reinterpret_cast<Bytef *>(out + produced);
        stream.avail_out = uInt(room);
        const int result = inflateStep(&stream, Z_NO_FLUSH);
        const qint64 got = room - qint64(stream.avail_out);
        if (result == Z_OK) {
            produced += got;
            continue;
        }
        if (result == Z_STREAM_END) {
            produced += got;
            m_ended = true;
            m_complete = true;
            break;
        }
        if (result == Z_BUF_ERROR && stream.avail_in == 0 && m_compressedPosition >= m_file->Size()) {
            // Cut short: what came so far is as good as zlib can tell.
            produced += got;
            m_ended = true;
            break;
        }
        // Damage (or no way on): zlib notices it some way after it happened,
        // so the bytes of this last step are not trusted either.
        m_ended = true;
        RegisteredCompressors().inflateFinish(&stream);
        m_streamOpen = false;
        break;
    }
    return produced;
}

bool CInflateSource::InflateWindow()
{
    if (m_ended)
        return false;
    const qint64 room = std::min(m_windowLimit, m_declared - m_inflated);
    m_windowLimit = std::min(WindowSize, 2 * m_windowLimit);
    if (room <= 0) {
        // The declared length is reached; whatever the stream holds beyond
        // it is not part of the file.
        m_ended = true;
        NoteEnd();
        return false;
    }
    const qint64 got = InflateInto(m_window.data(), room);
    m_windowStart = m_inflated;
    m_windowSize = got;
    m_inflated += got;
    NoteEnd();
    return got > 0;
}

bool CInflateSource::Reach(qint64 position)
{
    if (position < m_windowStart && !Restart())
        return false;
    while (position >= m_windowStart + m_windowSize) {
        if (!InflateWindow())
            return false;
    }
    return true;
}

quint8 CInflateSource::ReadByte()
{
    const qint64 position = m_position;
    quint8 byte = 0;
    if (position >= 0 && position < HeaderBytes) {
        byte = quint8(m_header[position]);
    } else {
        if (position < 0 || position >= m_knownEnd || !Reach(position))
            CIOError::ThrowReadError(position);
        byte = quint8(m_window.at(position - m_windowStart));
    }
    ++m_position;
    ResetBitState();
    return byte;
}

void CInflateSource::WriteByte(quint8)
{
    CompletePendingByte();
    CIOError::ThrowWriteError(m_position);
}

qint64 CInflateSource::Tell() const
{
    return m_position;
}

bool CInflateSource::Seek(qint64 position)
{
    CompletePendingByte();
    if (position < 0)
        return false;
    // Nothing is inflated yet: a Seek over a large tag costs only when, and
    // as far as, something is read after it.
    m_position = position;
    return true;
}

bool CInflateSource::ReadAt(qint64 position, char *destination, qint64 count)
{
    CompletePendingByte();
    if (position < 0 || count < 0 || count > m_knownEnd - position)
        CIOError::ThrowReadError(position);
    qint64 at = position;
    qint64 left = count;
    if (at < HeaderBytes && left > 0) {
        const qint64 part = std::min(left, HeaderBytes - at);
        std::memcpy(destination, m_header + at, size_t(part));
        destination += part;
        at += part;
        left -= part;
    }
    if (left > 0 && at < m_windowStart && !Restart())
        CIOError::ThrowReadError(at);
    while (left > 0) {
        const qint64 windowEnd = m_windowStart + m_windowSize;
        if (at >= m_windowStart && at < windowEnd) {
            const qint64 part = std::min(left, windowEnd - at);
            std::memcpy(destination, m_window.constData() + (at - m_windowStart), size_t(part));
            destination += part;
            at += part;
            left -= part;
            continue;
        }
        if (at == m_inflated && left >= WindowSize && !m_ended) {
            // A large read at the inflation's front goes straight into the
            // caller's buffer.
            const qint64 room = std::min(left, m_declared - m_inflated);
            const qint64 got = room > 0 ? InflateInto(destination, room) : 0;
            if (got == 0)
                CIOError::ThrowReadError(at);
            m_inflated += got;
            m_windowStart = m_inflated;
            m_windowSize = 0;
            NoteEnd();
            destination += got;
            at += got;
            left -= got;
            continue;
        }
        if (!InflateWindow())
            CIOError::ThrowReadError(at);
    }
    return true;
}

bool CInflateSource::WriteAt(qint64 position, const char *, qint64)
{
    CompletePendingByte();
    CIOError::ThrowWriteError(position);
}

void CInflateSource::NoteEnd()
{
    if (m_ended)
        m_knownEnd = m_inflated;
}

qint64 CInflateSource::Size() const
{
    return m_knownEnd;
}

} // namespace SWFParse
