// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/repaircheck.h"

#include "repair/blocktiming.h"
#include "repair/readmp3datafromswf.h"
#include "repair/soundtags.h"

#include "swfparse/littleendian.h"

#include <algorithm>
#include <cstring>

namespace {

// Parses a repaired copy and sets it against the scan of its original, stopping at the first
// difference. Check starts the drift meter and runs the parse, whose callbacks compare the header,
// then each tag, then the totals at the end. Two flags carry what the previous tag was into the
// next OnTag call, which is how the order of markers, blocks and ShowFrames is enforced.
// CheckBlock moves running counts through the original's sound, so blocks have to be checked in
// file order.
constexpr qint64 BlockPrefixBytes = 4;
constexpr qint64 Mp3HeaderBytes = 4;
constexpr qint64 ComparePiece = qint64(64) << 10;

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
    // Both 16-bit reads and the subtraction of the prefix below rely on these four bytes being
    // there.
    if (length < BlockPrefixBytes)
        return Fail(QStringLiteral("the sound block of frame %1 is too short").arg(frame));
    SWFParse::ISWFIterator &in = Input();
    const quint16 sampleCount = SWFParse::ReadUI16(in);
    const quint16 seekSamples = SWFParse::ReadUI16(in);

    // What the timing gives this frame, taken from the original's sound
    // afresh: as many whole frames as it places here, fewer once they run
    // out.
    const qint32 samplesPerFrame = m_original.m_nSamplesPerFrame;
    const BlockTiming timing = blockTimingForFrame(frame, m_original.m_dFramesPerSWFFrame, samplesPerFrame);
    m_framesPlaced += timing.frameCount;
    // Placed counts what the timing asks for, taken what the sound can still give. With 100 frames
    // cut, 98 taken and 3 asked for, placed grows by 3 and taken by 2; later blocks then hold 0
    // frames and must be exactly the four-byte prefix.
    const qint64 frames = std::min(timing.frameCount, m_original.m_nMP3FramesCut - m_framesTaken);
    // Each frame is measured and compared in one walk, while the original's
    // bytes of it are at hand; a block too short for the frames is compared
    // as far as it goes, and fails on its length.
    CMP3Stream &sound = m_original.m_mp3Stream;
    const qint64 blockBytes = qint64(length) - BlockPrefixBytes;
    qint64 bytes = 0;
    bool same = true;
    for (qint64 i = 0; i < frames; ++i) {
        uchar header[Mp3HeaderBytes];
        sound.ReadAt(m_soundTaken + bytes, reinterpret_cast<char *>(header), Mp3HeaderBytes);
        const qint64 frameBytes = mp3CutLength(header);
        // Keeps the comparison inside the block: with 800 bytes and two frames of 417, the second
        // would end at 834, so it is only measured, and the length test below fails.
        if (same && bytes + frameBytes <= blockBytes)
            same = SameSound(BlockPrefixBytes + bytes, m_soundTaken + bytes, frameBytes);
        bytes += frameBytes;
    }
    if (blockBytes != bytes)
        return Fail(QStringLiteral("the sound block of frame %1 holds %2 bytes of MP3 data where its %3 frames "
                                   "are %4 bytes")
                            .arg(frame)
                            .arg(qint64(length) - BlockPrefixBytes)
                            .arg(frames)
                            .arg(bytes));
    if (!same)
        return Fail(QStringLiteral("the MP3 data of frame %1 differs from the original's").arg(frame));
    // The field holds 16 bits, so the product wraps: 57 frames of 1152 samples are 65664, stored
    // as 128.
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
    // Moved on only once the whole block has passed; the next block's frames are looked up from
    // here.
    m_framesTaken += frames;
    m_soundTaken += bytes;
    m_blockBefore = true;
    return true;
}

bool CRepairCheck::SameSound(qint64 offset, qint64 soundPosition, qint64 count)
{
    SWFParse::ISWFIterator &in = Input();
    // CheckBlock calls this once per frame and passes offsets that count the prefix, so the input
    // must still stand four bytes into the body at each call.
    const qint64 body = in.Tell() - BlockPrefixBytes;
    CMP3Stream &sound = m_original.m_mp3Stream;
    const qint64 size = std::min(count, ComparePiece);
    m_copyPiece.resize(size_t(size));
    m_originalPiece.resize(size_t(size));
    // Compares in pieces no larger than the buffers: a count of 150000 goes as 65536, 65536 and
    // 18928 bytes, while a frame of 417 takes one piece.
    for (qint64 done = 0; done < count;) {
        const qint64 piece = std::min(count - done, ComparePiece);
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
    // OnTag judges a marker by the tag that follows it, so one with nothing after it can only be
    // caught here.
    if (m_markerBefore)
        return Fail(QStringLiteral("a repaired marker stands at the end"));
    // The counts are compared first because they give a more telling message than two unequal
    // digests.
    if (m_digest.TagCount() != m_originalTags.TagCount())
        return Fail(QStringLiteral("it has %1 tags besides the sound where the original has %2")
                            .arg(m_digest.TagCount())
                            .arg(m_originalTags.TagCount()));
    if (m_digest.Value() != m_originalTags.Value())
        return Fail(QStringLiteral("its tags besides the sound differ from the original's"));
    return true;
}
