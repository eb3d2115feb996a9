// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/repaircheck.h"

#include "repair/blocktiming.h"
#include "repair/readmp3datafromswf.h"
#include "repair/sounddigest.h"
#include "repair/soundtags.h"

#include "swfparse/littleendian.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr qint64 BlockPrefixBytes = 4;
constexpr qint64 Mp3HeaderBytes = 4;
constexpr qint64 CompareBytes = qint64(64) << 10;

bool sameRect(const SWFParse::SWFRect &a, const SWFParse::SWFRect &b)
{
    return a.xMin == b.xMin && a.xMax == b.xMax && a.yMin == b.yMin && a.yMax == b.yMax;
}

} // namespace

CRepairCheck::CRepairCheck(CReadMP3DataFromSWF &original, const TagDigest &originalTags)
    : m_original(original)
    , m_originalTags(originalTags)
{
}

CRepairCheck::~CRepairCheck() = default;

QString CRepairCheck::Check(std::unique_ptr<SWFParse::ISWFIterator> written)
{
    m_original.StartDriftMeter(m_driftMeter);
    // A problem recorded by Fail takes precedence over the parser's own error, as it tells which
    // comparison ended the parse.
    if (!Parse(std::move(written)) && m_problem.isEmpty())
        m_problem = LastError().isEmpty() ? QStringLiteral("it cannot be parsed") : LastError();
    return m_problem;
}

bool CRepairCheck::Fail(const QString &problem)
{
    m_problem = problem;
    return false;
}

bool CRepairCheck::OnHeader()
{
    const SWFParse::SWFHeader &original = m_original.Header();
    const SWFParse::SWFHeader &copy = Header();
    if (copy.version != original.version || !sameRect(copy.frameRect, original.frameRect)
        || copy.frameRate != original.frameRate || copy.frameCount != original.frameCount)
        return Fail(QStringLiteral("its header differs from the original's"));
    if (qint64(copy.fileLength) != Input().Size())
        return Fail(QStringLiteral("its header gives a length of %1 bytes for a file of %2")
                            .arg(copy.fileLength)
                            .arg(Input().Size()));
    return true;
}

bool CRepairCheck::OnTag(quint16 code, quint32 length)
{
    // The flag is cleared before anything is tested, so a marker vouches for the very next tag
    // only; the saved value serves the recorder case below.
    const bool markerBefore = m_markerBefore;
    m_markerBefore = false;
    if (markerBefore && code != TagRecorderInfo)
        return Fail(QStringLiteral("a repaired marker stands before a tag of code %1").arg(code));
    // This also catches a second block for the same frame, because only ShowFrame may follow a
    // block.
    if (m_blockBefore && code != SWFParse::TagShowFrame)
        return Fail(QStringLiteral("the sound block of frame %1 is not right before its ShowFrame").arg(GetFrame()));

    switch (code) {
    case TagSoundFixedMarker:
        if (length != 0)
            return Fail(QStringLiteral("a repaired marker is not empty"));
        m_markerBefore = true;
        return true;
    case TagSoundStreamBlock:
        return CheckBlock(length);
    case TagRecorderInfo:
        if (!markerBefore)
            return Fail(QStringLiteral("a recorder tag has no repaired marker before it"));
        break;
    case TagSoundStreamHead2:
        m_streamStarted = true;
        break;
    case SWFParse::TagShowFrame:
        if (m_streamStarted) {
            if (!m_blockBefore)
                return Fail(QStringLiteral("frame %1 has no sound block").arg(GetFrame()));
            m_blockBefore = false;
            // CheckBlock has already run for this frame, so both counts include its MP3 frames.
            m_driftMeter.AddFrame(GetFrame(), m_framesTaken, m_framesPlaced);
        }
        break;
    default:
        break;
    }
    m_digest.AddTag(code, length, Input(), Input().Tell());
    return true;
}

bool CRepairCheck::CheckBlock(quint32 length)
{
    const qint64 frame = GetFrame();
    if (!m_streamStarted)
        return Fail(QStringLiteral("a sound block stands before the stream head"));
    if (length < BlockPrefixBytes)
        return Fail(QStringLiteral("the sound block of frame %1 is too short").arg(frame));
    SWFParse::ISWFIterator &in = Input();
    quint16 sampleCount = 0;
    quint16 seekSamples = 0;
    // Taken from the copy's read-ahead where it holds them, as the scan does.
    if (const char *held = in.HeldAt(in.Tell(), BlockPrefixBytes)) {
        sampleCount = SWFParse::LoadUI16(held);
        seekSamples = SWFParse::LoadUI16(held + 2);
        in.Seek(in.Tell() + BlockPrefixBytes);
    } else {
        sampleCount = SWFParse::ReadUI16(in);
        seekSamples = SWFParse::ReadUI16(in);
    }

    // What the timing gives this frame, taken from the original's sound
    // afresh: as many whole frames as it places here, fewer once they run
    // out.
    const qint32 samplesPerFrame = m_original.m_nSamplesPerFrame;
    const BlockTiming timing = blockTimingForFrame(frame, m_original.m_dFramesPerSWFFrame, samplesPerFrame);
    m_framesPlaced += timing.frameCount;
    const qint64 frames = std::min(timing.frameCount, m_original.m_nMP3FramesCut - m_framesTaken);
    const qint64 blockBytes = qint64(length) - BlockPrefixBytes;
    // Measured on the copy's own headers as its bytes go to the comparison
    // with the original's sound: when they are the original's, which the
    // comparison tells, so are the frames they measure.
    qint64 bytes = 0;
    if (!TakeSound(frame, frames, blockBytes, bytes))
        return false;
    if (bytes != blockBytes && !CheckBlockOnOriginal(frame, frames, blockBytes, bytes))
        return false;
    if (sampleCount != quint16((frames * samplesPerFrame) & 0xFFFF))
        return Fail(QStringLiteral("the sound block of frame %1 has a SampleCount of %2 for %3 frames")
                            .arg(frame)
                            .arg(sampleCount)
                            .arg(frames));
    if (seekSamples != quint16(timing.seekSamples & 0xFFFF))
        return Fail(QStringLiteral("the sound block of frame %1 has a SeekSamples of %2 where the timing gives %3")
                            .arg(frame)
                            .arg(seekSamples)
                            .arg(timing.seekSamples));
    m_framesTaken += frames;
    m_soundTaken += bytes;
    m_blockBefore = true;
    return true;
}

bool CRepairCheck::TakeSound(qint64 frame, qint64 frames, qint64 blockBytes, qint64 &bytes)
{
    SWFParse::ISWFIterator &in = Input();
    const qint64 body = in.Tell();
    if (blockBytes > 0)
        m_pieceBlocks.emplace_back(m_soundTaken, frame);
    // The block is read once, in order; the frames are measured where
    // their headers lie in what was read. bytes becomes -1 where they do
    // not fit in the block.
    qint64 measured = 0;
    bytes = 0;
    for (qint64 done = 0; done < blockBytes;) {
        const qint64 part = std::min(blockBytes - done, SoundDigest::PieceBytes - qint64(m_soundPiece.size()));
        const qint64 held = qint64(m_soundPiece.size());
        m_soundPiece.resize(std::size_t(held + part));
        const char *data = m_soundPiece.data() + held;
        in.ReadAt(body + done, m_soundPiece.data() + held, part);
        for (; measured < frames && bytes >= 0 && bytes < done + part; ++measured) {
            uchar header[Mp3HeaderBytes];
            if (blockBytes - bytes < Mp3HeaderBytes) {
                bytes = -1;
                break;
            }
            // A header across the end of what was read is read apart.
            if (bytes + Mp3HeaderBytes <= done + part)
                std::memcpy(header, data + (bytes - done), Mp3HeaderBytes);
            else
                in.ReadAt(body + bytes, reinterpret_cast<char *>(header), Mp3HeaderBytes);
            const qint64 frameBytes = mp3CutLength(header);
            bytes = frameBytes == 0 || frameBytes > blockBytes - bytes ? -1 : bytes + frameBytes;
        }
        done += part;
        if (qint64(m_soundPiece.size()) == SoundDigest::PieceBytes && !ComparePiece())
            return false;
    }
    if (measured < frames && bytes >= 0)
        bytes = -1;
    return true;
}

bool CRepairCheck::CheckBlockOnOriginal(qint64 frame, qint64 frames, qint64 blockBytes, qint64 &bytes)
{
    // Each frame is measured and compared in one walk, while the original's
    // bytes of it are at hand; a block too short for the frames is compared
    // as far as it goes, and fails on its length.
    CMP3Stream &sound = m_original.m_mp3Stream;
    bytes = 0;
    bool same = true;
    for (qint64 i = 0; i < frames; ++i) {
        uchar header[Mp3HeaderBytes];
        sound.ReadAt(m_soundTaken + bytes, reinterpret_cast<char *>(header), Mp3HeaderBytes);
        const qint64 frameBytes = mp3CutLength(header);
        if (same && bytes + frameBytes <= blockBytes)
            same = SameSound(BlockPrefixBytes + bytes, m_soundTaken + bytes, frameBytes);
        bytes += frameBytes;
    }
    if (blockBytes != bytes)
        return Fail(QStringLiteral("the sound block of frame %1 holds %2 bytes of MP3 data where its %3 frames "
                                   "are %4 bytes")
                            .arg(frame)
                            .arg(blockBytes)
                            .arg(frames)
                            .arg(bytes));
    if (!same)
        return Fail(QStringLiteral("the MP3 data of frame %1 differs from the original's").arg(frame));
    return true;
}

bool CRepairCheck::ComparePiece()
{
    const qint64 count = qint64(m_soundPiece.size());
    if (count == 0)
        return true;
    const SoundDigest &digest = m_original.m_soundDigest;
    const qint64 index = m_soundPieceStart / SoundDigest::PieceBytes;
    const bool whole = count == SoundDigest::PieceBytes && digest.Size() >= m_soundPieceStart + count;
    if (!whole || SoundDigest::Of(m_soundPiece.data(), count) != digest.Piece(index)) {
        // Read from the original: the last piece, which has no digest of
        // its own, a scan that took none, or a piece that differs, which its
        // bytes tell where.
        m_originalPiece.resize(std::size_t(count));
        m_original.m_mp3Stream.ReadAt(m_soundPieceStart, m_originalPiece.data(), count);
        const auto differs = std::mismatch(m_soundPiece.cbegin(), m_soundPiece.cend(), m_originalPiece.cbegin());
        if (differs.first != m_soundPiece.cend()) {
            const qint64 at = m_soundPieceStart + (differs.first - m_soundPiece.cbegin());
            qint64 frame = m_pieceBlocks.empty() ? 0 : m_pieceBlocks.front().second;
            for (const auto &[start, blockFrame] : m_pieceBlocks) {
                if (start <= at)
                    frame = blockFrame;
            }
            return Fail(QStringLiteral("the MP3 data of frame %1 differs from the original's").arg(frame));
        }
    }
    m_soundPieceStart += count;
    m_soundPiece.clear();
    // The last block may go on into the next piece.
    if (m_pieceBlocks.size() > 1)
        m_pieceBlocks.erase(m_pieceBlocks.begin(), m_pieceBlocks.end() - 1);
    return true;
}

bool CRepairCheck::SameSound(qint64 offset, qint64 soundPosition, qint64 count)
{
    SWFParse::ISWFIterator &in = Input();
    const qint64 body = in.Tell() - BlockPrefixBytes;
    CMP3Stream &sound = m_original.m_mp3Stream;
    const qint64 size = std::min(count, CompareBytes);
    m_copyPiece.resize(size_t(size));
    m_originalPiece.resize(size_t(size));
    for (qint64 done = 0; done < count;) {
        const qint64 piece = std::min(count - done, CompareBytes);
        in.ReadAt(body + offset + done, m_copyPiece.data(), piece);
        sound.ReadAt(soundPosition + done, m_originalPiece.data(), piece);
        if (std::memcmp(m_copyPiece.data(), m_originalPiece.data(), size_t(piece)) != 0)
            return false;
        done += piece;
    }
    return true;
}

bool CRepairCheck::OnEndParse()
{
    if (m_markerBefore)
        return Fail(QStringLiteral("a repaired marker stands at the end"));
    if (!ComparePiece())
        return false;
    if (m_digest.TagCount() != m_originalTags.TagCount())
        return Fail(QStringLiteral("it has %1 tags besides the sound where the original has %2")
                            .arg(m_digest.TagCount())
                            .arg(m_originalTags.TagCount()));
    if (m_digest.Value() != m_originalTags.Value())
        return Fail(QStringLiteral("its tags besides the sound differ from the original's"));
    return true;
}
