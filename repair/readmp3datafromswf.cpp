// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/readmp3datafromswf.h"

#include "repair/blocktiming.h"
#include "repair/soundtags.h"
#include "repair/tagdigest.h"

#include "swfparse/ioerror.h"

#include <QScopeGuard>
#include <QString>

#include <algorithm>
#include <limits>

namespace {

// StreamSoundCompression of an MP3 stream.
constexpr quint32 CompressionMp3 = 2;
// The four bytes of SampleCount and SeekSamples before a block's MP3 data.
constexpr quint32 BlockPrefixBytes = 4;
// The stream format bits and StreamSoundSampleCount of a stream head.
constexpr quint32 StreamHeadBytes = 4;
// The recorder's version sits in the last six bytes of its tag, e.g. "05.0.1".
constexpr qsizetype VersionBytes = 6;
// The header frame rate is 8.8 fixed point.
constexpr double FrameRateUnit = 0.00390625;

// The character at offset of bytes read as Latin-1, or the character of code 0
// past the end, so that a short tag yields a text that does not convert.
QChar latin1At(const QByteArray &bytes, qsizetype offset)
{
    return offset < bytes.size() ? QChar(uchar(bytes.at(offset))) : QChar(0);
}

} // namespace

CReadMP3DataFromSWF::CReadMP3DataFromSWF() = default;

CReadMP3DataFromSWF::~CReadMP3DataFromSWF() = default;

bool CReadMP3DataFromSWF::OnHeader()
{
    // The sound can be half of a long recording. The file keeps it: the
    // repair takes each block's bytes from there when it writes them,
    // through a reader of its own (for a compressed file, one that shares
    // the file's inflation).
    if (m_bFullScan && m_mp3Stream.Size() == 0) {
        if (std::unique_ptr<SWFParse::ISWFIterator> reader = Input().OpenAnotherReader())
            m_mp3Stream.ReadFrom(std::move(reader));
    }
    return true;
}

bool CReadMP3DataFromSWF::OnTag(quint16 code, quint32 length)
{
    const qint64 body = Input().Tell();
    const bool goOn = HandleTag(code, length);
    // Where a look at the start would have stopped (the stop rule ends it at
    // the first tag handled after the second frame; a stream head answers
    // for itself).
    if (m_bFullScan && !m_bFirstFramesTaken && code != TagSoundStreamHead2 && GetFrame() > 2) {
        m_firstFrames = Record();
        m_bFirstFramesTaken = true;
    }
    if (m_bFullScan && code != TagSoundStreamBlock)
        m_nKeptTagBytes += 6 + qint64(length);
    if (goOn && m_bFullScan && code != TagSoundStreamBlock)
        RequireBody(body, length);
    if (code == SWFParse::TagEnd) {
        m_nEndBody = body;
        m_nEndLength = length;
    }
    return goOn;
}

void CReadMP3DataFromSWF::RequireBody(qint64 body, quint32 length)
{
    // The bodies are not read, only their place is known: a body the file
    // cuts short fails where a reading of it in pieces would have failed,
    // at the start of the first piece the file does not hold.
    const qint64 size = Input().Size();
    if (body + qint64(length) <= size)
        return;
    const qint64 piece = TagDigest::PieceBytes;
    SWFParse::CIOError::ThrowReadError(body + std::max<qint64>(0, size - body) / piece * piece);
}

bool CReadMP3DataFromSWF::HandleTag(quint16 code, quint32 length)
{
    switch (code) {
    case TagRecorderInfo:
        ReadRecorderInfo(length);
        break;
    case TagSoundFixedMarker:
        m_bAlreadyFixed = true;
        break;
    case TagSoundStreamHead2:
        // A head answers for itself: an MP3 head lets even analysis mode go
        // on past its second frame, any other head ends the parse.
        return ReadStreamHead(length);
    case TagSoundStreamBlock:
        if (!m_bIsMP3)
            return false;
        ReadStreamBlock(length);
        break;
    case SWFParse::TagShowFrame:
        if (m_bHasStreamHead) {
            if (m_nFirstSoundFrame == 0)
                m_nFirstSoundFrame = GetFrame();
            m_nLastSoundFrame = GetFrame();
            MeasureDrift();
        }
        break;
    default:
        break;
    }
    return ContinueAfterTag();
}

bool CReadMP3DataFromSWF::OnEndParse()
{
    if (m_bFullScan) {
        // A compressed file checked as it is read knows where its data
        // really ends only once its stream is checked to the end: until
        // then its size is what the header declares, and a body the data
        // does not hold whole may have passed for whole. Only the End tag's
        // can have: after any other, the next tag header was read.
        Input().CheckComplete();
        RequireBody(m_nEndBody, m_nEndLength);
    }
    m_mp3Stream.Seek(0);
    return true;
}

qint64 CReadMP3DataFromSWF::MP3FramesWanted(qint64 limit) const
{
    qint64 wanted = 0;
    for (qint64 frame = m_nFirstSoundFrame; frame != 0 && frame <= m_nLastSoundFrame && wanted < limit; ++frame)
        wanted += blockTimingForFrame(frame, m_dFramesPerSWFFrame, m_nSamplesPerFrame).frameCount;
    return std::min(wanted, limit);
}

void CReadMP3DataFromSWF::StartDriftMeter(DriftMeter &meter) const
{
    const double framesPerSecond = Header().frameRate * FrameRateUnit;
    meter.Start(1.0 / framesPerSecond, 1000.0 * m_nSamplesPerFrame / m_nSampleRate);
}

DriftReport CReadMP3DataFromSWF::Drift() const
{
    // The picture's share of the sound by the timing the repair uses, the
    // last stream head's, for every frame: a file with two heads of
    // different rates whose blocks the repair leaves as they are reads the
    // same before and after it. That timing is known only at the end, so
    // the frames are measured here rather than as the scan passes them.
    DriftMeter meter;
    if (m_nFirstSoundFrame == 0)
        return meter.Report();
    StartDriftMeter(meter);
    qint64 placed = 0;
    for (std::size_t i = 0; i < m_deliveredByFrame.size(); ++i) {
        const qint64 frame = m_nFirstSoundFrame + qint64(i);
        placed += blockTimingForFrame(frame, m_dFramesPerSWFFrame, m_nSamplesPerFrame).frameCount;
        meter.AddFrame(frame, m_deliveredByFrame[i], placed);
    }
    return meter.Report();
}

void CReadMP3DataFromSWF::MeasureDrift()
{
    if (!m_bIsMP3)
        return;
    m_deliveredByFrame.push_back(quint32(std::min<qint64>(m_nMP3FramesCut, std::numeric_limits<quint32>::max())));
}

AnalysisRecord CReadMP3DataFromSWF::Record() const
{
    AnalysisRecord record;
    record.producerVersion = m_nProducerVersion;
    record.isCapturonVideo = m_bIsCapturonVideo;
    record.alreadyFixed = m_bAlreadyFixed;
    record.hasStreamHead = m_bHasStreamHead;
    record.isMP3 = m_bIsMP3;
    return record;
}

void CReadMP3DataFromSWF::ReadRecorderInfo(quint32 length)
{
    // Set before the body is read, so that a file cut short inside this tag
    // still counts as the recorder's.
    m_bIsCapturonVideo = true;
    // Only the last six bytes count, and the tag may be any size: a huge one
    // must not cost its size in memory and time.
    SWFParse::ISWFIterator &in = Input();
    const qint64 kept = std::min<qint64>(length, VersionBytes);
    const QByteArray version = in.ReadArrayAt(in.Tell() + length - kept, kept);
    // "05.0.1" -> "0501": the full stops are left out.
    const QString digits
            = QString() + latin1At(version, 0) + latin1At(version, 1) + latin1At(version, 3) + latin1At(version, 5);
    // A missing character must spoil the number, but QString::toInt reads a
    // text only up to its first character of code 0 ("051" + NUL gives 51).
    m_nProducerVersion = digits.contains(QChar(0)) ? 0 : digits.toInt();
}

bool CReadMP3DataFromSWF::ReadStreamHead(quint32 length)
{
    // A head too short for its format would take it from the bytes of the
    // next tag, which the repair rewrites in the long header form: the same
    // head would then read differently after the repair than before it. It
    // declares no format, so it counts as a head that is not MP3.
    if (length < StreamHeadBytes) {
        m_bHasStreamHead = true;
        m_bIsMP3 = false;
        return false;
    }
    SWFParse::ISWFIterator &in = Input();
    in.ReadBits(4); // reserved
    in.ReadBits(2); // playback rate
    in.ReadBits(1); // playback sample size
    in.ReadBits(1); // playback channels
    const quint32 compression = in.ReadBits(4);
    const quint32 rateIndex = in.ReadBits(2);
    in.ReadBits(1); // stream sample size
    in.ReadBits(1); // stream channels
    in.ReadByte();  // StreamSoundSampleCount, unused
    in.ReadByte();

    // An integer shift on purpose: index 0 is 5512, not 5512.5.
    const qint32 sampleRate = 44100 >> (3 - rateIndex);
    m_nSamplesPerFrame = sampleRate > 32000 ? 1152 : 576;
    m_bIsMP3 = compression == CompressionMp3;
    m_bHasStreamHead = true;
    m_nSampleRate = sampleRate;

    // Which MP3 frames land in which SWF frame depends on these exact double
    // roundings, so the order of the operations is part of the result.
    const double framesPerSecond = Header().frameRate * FrameRateUnit;
    // A frame rate of 0 would divide by zero; its limit is spelled out
    // instead, which is what IEEE division would give.
    m_dFramesPerSWFFrame = framesPerSecond == 0.0 ? std::numeric_limits<double>::infinity()
                                                  : (sampleRate / framesPerSecond) / m_nSamplesPerFrame;
    return m_bIsMP3;
}

void CReadMP3DataFromSWF::ReadStreamBlock(quint32 length)
{
    // A block too short for its own SampleCount and SeekSamples carries no
    // MP3 data; reading its four bytes anyway would run into the next tag,
    // or past the end of a file that closes right after it.
    if (length < BlockPrefixBytes)
        return;
    SWFParse::ISWFIterator &in = Input();
    // Passed over where the input holds them; read, so that a body cut
    // short fails at its first missing byte, where it does not.
    if (in.HeldAt(in.Tell(), BlockPrefixBytes)) {
        in.Seek(in.Tell() + BlockPrefixBytes);
    } else {
        for (quint32 i = 0; i < BlockPrefixBytes; ++i)
            in.ReadByte();
    }
    const qint64 pieceStart = m_mp3Stream.Size();
    const qint64 piecePosition = in.Tell();
    m_mp3Stream.AppendFrom(in, length - BlockPrefixBytes);
    if (m_bDigestSound)
        DigestSound(in, piecePosition, length - BlockPrefixBytes);
    CutFrames(in, piecePosition, pieceStart);
}

void CReadMP3DataFromSWF::DigestSound(SWFParse::ISWFIterator &piece, qint64 position, qint64 count)
{
    // Mostly a block's bytes are in the input's read-ahead already: the
    // parse has just read its header.
    if (const char *held = piece.HeldAt(position, count)) {
        m_soundDigest.Add(held, count);
        return;
    }
    for (qint64 done = 0; done < count;) {
        const qint64 part = std::min(count - done, SoundDigest::PieceBytes);
        m_digestPiece.resize(std::size_t(part));
        piece.ReadAt(position + done, m_digestPiece.data(), part);
        m_soundDigest.Add(m_digestPiece.data(), part);
        done += part;
    }
}

void CReadMP3DataFromSWF::CutFrames(SWFParse::ISWFIterator &piece, qint64 piecePosition, qint64 pieceStart)
{
    constexpr qint64 HeaderBytes = 4;
    const qint64 size = m_mp3Stream.Size();
    while (!m_bMP3CutEnded) {
        qint64 length = m_nMP3FrameWaiting;
        if (length == 0) {
            if (size - m_nMP3FramesEnd < HeaderBytes)
                return;
            uchar header[HeaderBytes];
            char *bytes = reinterpret_cast<char *>(header);
            // A header split between two blocks is read back from the
            // stream, which finds the block before mostly still held by the
            // input.
            if (m_nMP3FramesEnd >= pieceStart) {
                piece.ReadAt(piecePosition + (m_nMP3FramesEnd - pieceStart), bytes, HeaderBytes);
            } else {
                m_mp3Stream.ReadNearby(WholeInput());
                const auto forgetNearby = qScopeGuard([this] { m_mp3Stream.ReadNearby(nullptr); });
                m_mp3Stream.ReadAt(m_nMP3FramesEnd, bytes, HeaderBytes);
            }
            length = mp3CutLength(header);
            if (length == 0) {
                m_bMP3CutEnded = true;
                return;
            }
            const bool sync = header[0] == 0xFF && (header[1] & 0xE0) == 0xE0;
            if (!sync && m_nFirstFrameWithoutSync < 0) {
                m_nFirstFrameWithoutSync = m_nMP3FramesCut;
                m_nFirstFrameWithoutSyncAt = m_nMP3FramesEnd;
            }
        }
        if (length > size - m_nMP3FramesEnd) {
            m_nMP3FrameWaiting = length;
            return;
        }
        m_nMP3FrameWaiting = 0;
        m_nMP3FramesEnd += length;
        ++m_nMP3FramesCut;
    }
}

bool CReadMP3DataFromSWF::ContinueAfterTag() const
{
    // GetFrame() is raised after each ShowFrame's hook, so analysis mode
    // handles the second ShowFrame and one tag after it.
    return m_bFullScan || GetFrame() <= 2;
}
