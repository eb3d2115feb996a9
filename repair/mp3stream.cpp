#include "repair/mp3stream.h"

#include "swfparse/ioerror.h"

#include <limits>
#include <new>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace {

constexpr qint64 HeaderBytes = 4;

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

int bitrateColumn(quint32 version)
{
    return version == VersionMpeg2 || version == VersionMpeg25 ? 1 : 0;
}

int sampleRateColumn(quint32 version)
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
quint32 frameLength(quint32 version, quint32 bitrateIndex, quint32 sampleRateIndex, quint32 padding)
{
    const quint32 coefficient = version == VersionMpeg1 ? 144 : 72;
    const quint32 bitrate = quint32(Bitrates[bitrateIndex][bitrateColumn(version)]);
    const quint32 row = sampleRateIndex == 3 ? 2 : sampleRateIndex;
    const quint32 sampleRate = quint32(SampleRates[row][sampleRateColumn(version)]);
    return coefficient * bitrate / sampleRate + padding;
}

} // namespace

CMP3Stream::CMP3Stream()
    : CMemSource(true)
{
}

void CMP3Stream::AppendFrom(SWFParse::ISWFIterator &source, qint64 count)
{
    const qint64 from = source.Tell();
    if (count < 0 || count > source.Size() - from)
        SWFParse::CIOError::ThrowReadError(from);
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

void CMP3Stream::Reserve(qint64 bytes)
{
    QByteArray &held = Bytes();
    if (bytes <= 0 || bytes > std::numeric_limits<qsizetype>::max() / 2 - held.size())
        return;
    try {
        held.reserve(held.size() + bytes);
    } catch (const std::bad_alloc &) {
        return;
    }
#ifdef Q_OS_LINUX
    // A long recording holds a hundred megabytes of sound or more, and
    // filling it page by page costs one fault per 4 KiB, which on some
    // machines takes longer than reading the whole file. Huge pages, where
    // the system offers them on request, take one fault per 2 MiB.
    constexpr quintptr HugePage = quintptr(2) << 20;
    const quintptr first = (quintptr(held.data()) + HugePage - 1) & ~(HugePage - 1);
    const quintptr last = (quintptr(held.data()) + quintptr(held.capacity())) & ~(HugePage - 1);
    if (first < last)
        madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#endif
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
    const QByteArray &bytes = Contents();
    const quint32 header = quint32(quint8(bytes.at(position))) << 24 | quint32(quint8(bytes.at(position + 1))) << 16
            | quint32(quint8(bytes.at(position + 2))) << 8 | quint32(quint8(bytes.at(position + 3)));
    // Bits from the top: sync word (11, deliberately not checked), version
    // (2), layer (2: every frame is measured as Layer III), protection (1: a
    // CRC lies inside the frame length), bitrate index (4), sample rate index
    // (2), padding (1), then private, channel mode, mode extension,
    // copyright, original and emphasis, which do not change the length.
    const quint32 version = (header >> 19) & 0x3;
    const quint32 bitrateIndex = (header >> 12) & 0xF;
    const quint32 sampleRateIndex = (header >> 10) & 0x3;
    const quint32 padding = (header >> 9) & 0x1;

    // The header is part of the frame.
    const quint32 length = frameLength(version, bitrateIndex, sampleRateIndex, padding);
    return quint64(left) < length ? 0 : qint64(length);
}

QByteArray CMP3Stream::ReadFrame()
{
    // A zero-length frame reads nothing and stays put, so the caller sees the
    // same empty result on every call.
    const qint64 length = FrameLengthHere();
    if (length == 0)
        return QByteArray();
    const qint64 position = Tell();
    Seek(position + length);
    return Contents().mid(position, length);
}
