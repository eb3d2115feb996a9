// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "repair/drift.h"
#include "repair/tagdigest.h"

#include "swfparse/parseswf.h"

#include <QString>

#include <memory>
#include <utility>
#include <vector>

class CReadMP3DataFromSWF;

// The check a repaired copy must pass before it may replace its original:
// a fresh parse of the copy as it lies in its file, set against what the
// scan of the original recorded, trusting nothing the rewrite kept.
//
//   - The header keeps the original's version, frame rectangle, frame rate
//     and frame count, and its length is the copy's size.
//   - Every tag but the sound blocks is there, in the same order, with the
//     same bytes (one digest over all of them, as the rewrite read them from
//     the original).
//   - A marker tag stands right before every recorder tag, and nowhere else.
//   - After the stream head every ShowFrame has exactly one sound block
//     right before it, none stands elsewhere, and block n holds the next
//     whole MP3 frames of the original's joined sound, as many as the timing
//     gives frame n (fewer once the sound runs out), with the SampleCount and
//     SeekSamples of that timing.
//
// The drift of the copy is measured on the way, as the scan measures the
// original's. The copy's sound is set against the digests the scan took of
// the original's (CReadMP3DataFromSWF::m_bDigestSound), so that the check
// reads the copy once and of the original at most its last piece of sound;
// where something differs, the original's bytes tell exactly what.
class CRepairCheck : public SWFParse::CParseSWF
{
public:
    // original: the full scan of the file that was repaired, its MP3 stream
    // still readable; it is read, never changed in what it means.
    // originalTags: every tag of the original but its sound blocks, in
    // order, as read from the original.
    CRepairCheck(CReadMP3DataFromSWF &original, const TagDigest &originalTags);
    ~CRepairCheck() override;

    // Parses written and returns what is wrong with it, for the user; empty
    // when it checks out. CIOError when written cannot be read.
    QString Check(std::unique_ptr<SWFParse::ISWFIterator> written);
    DriftReport DriftAfter() const { return m_driftMeter.Report(); }

    bool OnHeader() override;
    bool OnTag(quint16 code, quint32 length) override;
    bool OnEndParse() override;

private:
    bool Fail(const QString &problem);
    bool CheckBlock(quint32 length);
    // Adds the block's MP3 data (blockBytes from the input's position on)
    // to the copy's joined sound, which is compared with the original's a
    // piece at a time (SoundDigest), and measures its first frames whole
    // MP3 frames on the copy's own headers on the way: bytes is what they
    // take, or -1 where they do not fit in the block. False after Fail.
    bool TakeSound(qint64 frame, qint64 frames, qint64 blockBytes, qint64 &bytes);
    // Measures the block's frames on the original's sound and compares them
    // byte by byte, as far as the block goes: where the copy's own headers
    // do not measure up, this says exactly what is wrong. False after Fail.
    bool CheckBlockOnOriginal(qint64 frame, qint64 frames, qint64 blockBytes, qint64 &bytes);
    // Whether count bytes of the original's sound from soundPosition on are
    // the bytes of the current block's body from offset on; the input stands
    // right after the block's SampleCount and SeekSamples.
    bool SameSound(qint64 offset, qint64 soundPosition, qint64 count);
    // Compares the piece of the copy's sound held in m_soundPiece with the
    // original's: by the scan's digest of it where there is one, else by
    // the original's bytes, which also tell where a piece that differs
    // starts to. False after Fail.
    bool ComparePiece();

    CReadMP3DataFromSWF &m_original;
    const TagDigest &m_originalTags;
    TagDigest m_digest;
    DriftMeter m_driftMeter;
    QString m_problem;
    bool m_streamStarted = false;
    bool m_markerBefore = false;
    bool m_blockBefore = false;
    qint64 m_framesTaken = 0;
    qint64 m_soundTaken = 0;
    qint64 m_framesPlaced = 0;
    // Where SameSound reads the two sides it compares.
    std::vector<char> m_copyPiece;
    std::vector<char> m_originalPiece;
    // The copy's joined sound from m_soundPieceStart on, less than a piece,
    // and where in it each block of it began (its first byte in the joined
    // sound, its SWF frame).
    std::vector<char> m_soundPiece;
    qint64 m_soundPieceStart = 0;
    std::vector<std::pair<qint64, qint64>> m_pieceBlocks;
};
