// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/mp3stream.h"

#include "swfparse/ioerror.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr qint64 HeaderBytes = 4;
// The most a stream read from a file reads at once.
constexpr qint64 WindowBytes = qint64(64) << 10;
// Bytes between two pieces (a video tag, mostly) that one read passes over
// rather than making two: a read costs about as much as copying 16 KiB.
constexpr qint64 GapBytes = qint64(16) << 10;

// The version ID of the header: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved.
constexpr quint32 VersionMpeg1 = 3;
constexpr quint32 VersionMpeg2 = 2;
constexpr quint32 VersionMpeg25 = 0;

// Layer III bitrates in bits per second. MPEG-2 and MPEG-2.5 share their
// column; the reserved version is measured as MPEG-1. The free-format index 0
// and the forbidden index 15 carry no rate.
// clang-format off: one row per index reads as the standard's table.
constexpr qint32 Bitrates[16][2] = {
    { 0, 0 },           { 32000, 8000 },    { 40000, 16000 },   { 48000, 24000 },
    { 56000, 32000 },   { 64000, 40000 },   { 80000, 48000 },   { 96000, 56000 },
    { 112000, 64000 },  { 128000, 80000 },  { 160000, 96000 },  { 192000, 112000 },
    { 224000, 128000 }, { 256000, 144000 }, { 320000, 160000 }, { 0, 0 },
};
// clang-format on

// Samples per second; columns MPEG-1 (and the reserved version), MPEG-2,
// MPEG-2.5. The reserved index 3 shares the row of index 2, so no header can
// make the length computation divide by zero.
constexpr qint32 SampleRates[3][3] = {
    { 44100, 22050, 11025 },
    { 48000, 24000, 12000 },
    { 32000, 16000, 8000 },
};

constexpr int bitrateColumn(quint32 version)
{
    return version == VersionMpeg2 || version == VersionMpeg25 ? 1 : 0;
}

constexpr int sampleRateColumn(quint32 version)
{
    switch (version) {
    case VersionMpeg2:
        return 1;
    case VersionMpeg25:
        return 2;
    default:
        return 0;
    }
}

// The frame length in bytes that the header fields give.
constexpr quint32 frameLength(quint32 version, quint32 bitrateIndex, quint32 sampleRateIndex, quint32 padding)
{
    const quint32 coefficient = version == VersionMpeg1 ? 144 : 72;
    const quint32 bitrate = quint32(Bitrates[bitrateIndex][bitrateColumn(version)]);
    const quint32 row = sampleRateIndex == 3 ? 2 : sampleRateIndex;
    const quint32 sampleRate = quint32(SampleRates[row][sampleRateColumn(version)]);
    return coefficient * bitrate / sampleRate + padding;
}

// The lengths of every combination of the four fields that set it, worked
// out by frameLength when the program is built: a repair measures every
// frame several times, and a division per frame showed in its profile.
// Indexed by the header's version (bits 20-19) and its bitrate index,
// sample rate index and padding (bits 15-9), in that order.
struct FrameLengths
{
    quint16 lengths[512] = {};

    constexpr FrameLengths()
    {
        for (quint32 key = 0; key < 512; ++key)
            lengths[key] = quint16(frameLength(key >> 7, (key >> 3) & 0xF, (key >> 1) & 0x3, key & 0x1));
    }
};
constexpr FrameLengths FrameLengthTable;

} // namespace

qint64 mp3FrameLength(const uchar *bytes)
{
    const quint32 header = quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 8 | bytes[3];
    // Bits from the top: sync word (11, deliberately not checked), version
    // (2), layer (2: every frame is measured as Layer III), protection (1: a
    // CRC lies inside the frame length), bitrate index (4), sample rate index
    // (2), padding (1), then private, channel mode, mode extension,
    // copyright, original and emphasis, which do not change the length.
    const quint32 version = (header >> 19) & 0x3;
    const quint32 rateAndPadding = (header >> 9) & 0x7F;
    // The header is part of the frame.
    return FrameLengthTable.lengths[version << 7 | rateAndPadding];
}

qint64 mp3CutLength(const uchar *header)
{
    const qint64 length = mp3FrameLength(header);
    return length < HeaderBytes ? 0 : length;
}

bool mp3HeaderValid(const uchar *header)
{
    constexpr quint32 VersionReserved = 1;
    constexpr quint32 LayerReserved = 0;
    const bool sync = header[0] == 0xFF && (header[1] & 0xE0) == 0xE0;
    const quint32 version = (header[1] >> 3) & 0x3;
    const quint32 layer = (header[1] >> 1) & 0x3;
    const quint32 bitrateIndex = header[2] >> 4;
    const quint32 sampleRateIndex = (header[2] >> 2) & 0x3;
    return sync && version != VersionReserved && layer != LayerReserved && bitrateIndex >= 1 && bitrateIndex <= 14
            && sampleRateIndex <= 2;
}

bool mp3HeadersChain(const uchar *header, const uchar *next)
{
    // Version and sample-rate index: bits 4-3 of the second byte, bits 3-2
    // of the third.
    return mp3HeaderValid(header) && mp3HeaderValid(next) && (header[1] & 0x18) == (next[1] & 0x18)
            && (header[2] & 0x0C) == (next[2] & 0x0C);
}

qint32 mp3HeaderBitrate(const uchar *header)
{
    constexpr quint32 VersionReserved = 1;
    constexpr quint32 LayerIII = 1;
    const quint32 version = (header[1] >> 3) & 0x3;
    const quint32 layer = (header[1] >> 1) & 0x3;
    const quint32 bitrateIndex = header[2] >> 4;
    const quint32 sampleRateIndex = (header[2] >> 2) & 0x3;
    const bool sync = header[0] == 0xFF && (header[1] & 0xE0) == 0xE0;
    if (!sync || version == VersionReserved || layer != LayerIII || sampleRateIndex == 3)
        return 0;
    return Bitrates[bitrateIndex][bitrateColumn(version)];
}

CMP3Stream::CMP3Stream()
    : CMemSource(true)
{
}

CMP3Stream::~CMP3Stream() = default;

void CMP3Stream::ReadFrom(std::unique_ptr<SWFParse::ISWFIterator> file)
{
    Q_ASSERT(Size() == 0);
    ReleaseFile();
    m_file = std::move(file);
}

void CMP3Stream::ReleaseFile()
{
    m_file.reset();
    m_pieces.clear();
    m_fileBackedSize = 0;
    m_lastPiece = 0;
    m_window.clear();
    m_windowStart = 0;
    MoveTo(0);
}

void CMP3Stream::AppendFrom(SWFParse::ISWFIterator &source, qint64 count)
{
    const qint64 from = source.Tell();
    if (count < 0 || count > source.Size() - from)
        SWFParse::CIOError::ThrowReadError(from);
    if (InFile()) {
        if (count > 0)
            m_pieces.push_back({ m_fileBackedSize, from });
        m_fileBackedSize += count;
        MoveTo(m_fileBackedSize);
        return;
    }
    QByteArray &bytes = Bytes();
    const qint64 end = bytes.size();
    bytes.resize(end + count);
    try {
        source.ReadAt(from, bytes.data() + end, count);
    } catch (...) {
        bytes.resize(end);
        throw;
    }
    MoveTo(end + count);
}

qint64 CMP3Stream::PieceFileEnd(std::size_t index) const
{
    const qint64 streamEnd = index + 1 < m_pieces.size() ? m_pieces[index + 1].streamStart : m_fileBackedSize;
    return m_pieces[index].fileStart + (streamEnd - m_pieces[index].streamStart);
}

template <typename Visit> void CMP3Stream::VisitPieces(qint64 position, qint64 count, const Visit &visit) const
{
    if (count <= 0)
        return;
    const auto pieceEnd = [this](std::size_t index) {
        return index + 1 < m_pieces.size() ? m_pieces[index + 1].streamStart : m_fileBackedSize;
    };
    const auto holds = [&](std::size_t index) {
        return index < m_pieces.size() && m_pieces[index].streamStart <= position && position < pieceEnd(index);
    };
    std::size_t index = m_lastPiece;
    if (!holds(index)) {
        if (holds(index + 1)) {
            ++index;
        } else {
            const auto after
                    = std::upper_bound(m_pieces.cbegin(), m_pieces.cend(), position,
                                       [](qint64 value, const Piece &piece) { return value < piece.streamStart; });
            index = std::size_t(after - m_pieces.cbegin()) - 1;
        }
    }
    for (;;) {
        const qint64 chunk = std::min(count, pieceEnd(index) - position);
        visit(index, m_pieces[index].fileStart + (position - m_pieces[index].streamStart), chunk);
        position += chunk;
        count -= chunk;
        if (count == 0)
            break;
        ++index;
    }
    m_lastPiece = index;
}

const char *CMP3Stream::FromWindow(std::size_t index, qint64 at, qint64 count) const
{
    if (at >= m_windowStart && count <= m_window.size() - (at - m_windowStart))
        return m_window.constData() + (at - m_windowStart);
    if (count > WindowBytes)
        return nullptr;
    qint64 end = PieceFileEnd(index);
    for (std::size_t next = index + 1; next < m_pieces.size(); ++next) {
        const qint64 start = m_pieces[next].fileStart;
        if (start < end || start - end > GapBytes || PieceFileEnd(next) - at > WindowBytes)
            break;
        end = PieceFileEnd(next);
    }
    // The bytes asked for lie in the piece and within a window's size, so
    // the window holds them even where it is cut short.
    end = std::min(end, at + WindowBytes);
    m_windowStart = at;
    m_window.resize(end - at);
    try {
        m_file->ReadAt(at, m_window.data(), end - at);
    } catch (...) {
        m_window.resize(0);
        throw;
    }
    return m_window.constData();
}

const char *CMP3Stream::Held(std::size_t index, qint64 at, qint64 count) const
{
    if (m_nearby) {
        if (const char *bytes = m_nearby->HeldAt(at, count))
            return bytes;
    }
    return FromWindow(index, at, count);
}

void CMP3Stream::ReadPieces(qint64 position, char *destination, qint64 count) const
{
    VisitPieces(position, count, [&](std::size_t index, qint64 at, qint64 chunk) {
        if (const char *bytes = Held(index, at, chunk))
            std::memcpy(destination, bytes, size_t(chunk));
        else
            m_file->ReadAt(at, destination, chunk);
        destination += chunk;
    });
}

void CMP3Stream::CopyTo(SWFParse::ISWFIterator &out, qint64 position, qint64 count)
{
    if (position < 0 || count < 0 || count > Size() - position)
        SWFParse::CIOError::ThrowReadError(position);
    if (!InFile()) {
        out.Write(CMemSource::Contents().constData() + position, count);
        return;
    }
    VisitPieces(position, count, [&](std::size_t index, qint64 at, qint64 chunk) {
        if (const char *bytes = Held(index, at, chunk)) {
            out.Write(bytes, chunk);
            return;
        }
        if (!m_file->Seek(at))
            SWFParse::CIOError::ThrowReadError(at);
        out.CopyFrom(*m_file, chunk);
    });
}

quint8 CMP3Stream::ReadByte()
{
    if (!InFile())
        return CMemSource::ReadByte();
    const qint64 position = Tell();
    char byte = 0;
    ReadAt(position, &byte, 1);
    MoveTo(position + 1);
    ResetBitState();
    return quint8(byte);
}

bool CMP3Stream::ReadAt(qint64 position, char *destination, qint64 count)
{
    if (!InFile())
        return CMemSource::ReadAt(position, destination, count);
    if (position < 0 || count < 0 || count > m_fileBackedSize - position)
        SWFParse::CIOError::ThrowReadError(position);
    ReadPieces(position, destination, count);
    return true;
}

void CMP3Stream::WriteByte(quint8 byte)
{
    if (InFile())
        SWFParse::CIOError::ThrowWriteError(Tell());
    CMemSource::WriteByte(byte);
}

bool CMP3Stream::WriteAt(qint64 position, const char *data, qint64 count)
{
    if (InFile())
        SWFParse::CIOError::ThrowWriteError(position);
    return CMemSource::WriteAt(position, data, count);
}

qint64 CMP3Stream::Size() const
{
    return InFile() ? m_fileBackedSize : CMemSource::Size();
}

qint64 CMP3Stream::FrameLengthHere() const
{
    // Compared unsigned, as a count of bytes left.
    const qint64 position = Tell();
    const qint64 left = Size() - position;
    if (quint64(left) < quint64(HeaderBytes))
        return 0;

    // The header is taken apart in memory rather than bit by bit through the
    // device: a long recording has hundreds of thousands of frames, and the
    // repair measures every one.
    uchar bytes[HeaderBytes];
    if (InFile()) {
        ReadPieces(position, reinterpret_cast<char *>(bytes), HeaderBytes);
    } else {
        std::memcpy(bytes, CMemSource::Contents().constData() + position, HeaderBytes);
    }
    const qint64 length = mp3CutLength(bytes);
    return quint64(left) < quint64(length) ? 0 : length;
}

QByteArray CMP3Stream::ReadFrame()
{
    // Where no frame can be cut the stream stays put, so the caller sees the
    // same empty result on every call.
    const qint64 length = FrameLengthHere();
    if (length == 0)
        return QByteArray();
    const qint64 position = Tell();
    QByteArray frame = InFile() ? ReadArrayAt(position, length) : CMemSource::Contents().mid(position, length);
    Seek(position + length);
    return frame;
}
