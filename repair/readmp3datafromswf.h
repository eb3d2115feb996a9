// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "repair/drift.h"
#include "repair/mp3stream.h"
#include "repair/sounddigest.h"
#include "repair/verdict.h"

#include "swfparse/parseswf.h"

#include <vector>

// The analysis pass of the sound repair: a parse that writes nothing and
// records what the per-file procedure needs to judge a file, and what the
// rewriting pass needs to cut its sound again.
//
// One object serves one file. The caller sets m_bFullScan, calls
// OpenAndParse and then reads the fields; the result of the parse itself
// carries no verdict, since a parse that ends early is the normal way of
// looking only at a file's start.
//
// In analysis mode (m_bFullScan false) the parse ends at the first tag after
// the second ShowFrame, that tag still handled in full, so listing a file
// stays cheap. In repair mode every tag is read and every SoundStreamBlock's
// MP3 bytes are collected in m_mp3Stream, rewound to its start when the End
// tag is reached. From a file read from the disk they are not copied: the
// stream notes where they lie and reads them from there through a reader of
// its own on the same open file.
//
// Either mode ends the parse at a SoundStreamHead2 that is not MP3 and at a
// SoundStreamBlock that follows no MP3 head: there is nothing to repair then.
// A head whose body is too short for its format (below four bytes) counts as
// one that is not MP3.
// A tag body that runs past the end of the file fails with CIOError ("read
// error") out of OpenAndParse, leaving the fields as they were before it; in
// repair mode this holds for every tag the repair copies, whose body the
// scan otherwise passes over unread.
class CReadMP3DataFromSWF : public SWFParse::CParseSWF
{
public:
    CReadMP3DataFromSWF();
    ~CReadMP3DataFromSWF() override;

    // In repair mode, leaves the MP3 bytes of a file read from the disk in
    // the file (see CMP3Stream::ReadFrom).
    bool OnHeader() override;
    bool OnTag(quint16 code, quint32 length) override;
    // Rewinds m_mp3Stream for the reader of its frames.
    bool OnEndParse() override;

    // The fields that decide the verdict on the file.
    AnalysisRecord Record() const;
    // The fields as a look at the file's start (m_bFullScan false) would
    // have left them: a full scan takes them where that look stops, so that
    // one reading serves both the verdict of an analysis and the drift.
    AnalysisRecord FirstFramesRecord() const { return m_bFirstFramesTaken ? m_firstFrames : Record(); }
    // A full scan has gone past where a look at the start stops.
    bool FirstFramesTaken() const { return m_bFirstFramesTaken; }

    // Set by the caller before every parse: true reads the whole file.
    bool m_bFullScan = false;
    // Set by the caller before a full scan: the MP3 bytes of the blocks go
    // into m_soundDigest as they pass, for the check of a repaired copy.
    bool m_bDigestSound = false;
    SoundDigest m_soundDigest;
    // A SoundStreamHead2 has been seen.
    bool m_bHasStreamHead = false;
    // The most recent SoundStreamHead2 declared MP3.
    bool m_bIsMP3 = false;
    // The recorder's private tag has been seen.
    bool m_bIsCapturonVideo = false;
    // The repair's marker tag has been seen: the file was repaired before.
    bool m_bAlreadyFixed = false;
    // From the most recent recorder tag, e.g. 501 for "05.0.1"; 0 when its
    // version characters do not read as a number.
    qint32 m_nProducerVersion = 0;
    // The MP3 bytes of every SoundStreamBlock, in file order; in repair mode
    // on a file read from the disk, left in the file.
    CMP3Stream m_mp3Stream;
    // Samples per MP3 frame, 1152 or 576; set by each SoundStreamHead2.
    qint32 m_nSamplesPerFrame = 0;
    // Samples per second of the stream; set by each SoundStreamHead2.
    qint32 m_nSampleRate = 0;
    // MP3 frames per SWF frame; set by each SoundStreamHead2. Infinite when
    // the file header declares a frame rate of 0.
    double m_dFramesPerSWFFrame = 0.0;
    // The joined MP3 data cut into whole frames from its start, as the
    // repair cuts it, as far as the blocks read so far go: how many frames,
    // and where the last of them ends. A header that measures 0 bytes ends
    // the cut for good; after a full scan, the bytes from m_nMP3FramesEnd on
    // are what no frame of a repair can carry.
    qint64 m_nMP3FramesCut = 0;
    qint64 m_nMP3FramesEnd = 0;
    bool m_bMP3CutEnded = false;
    // The length of the frame at m_nMP3FramesEnd while its bytes are not all
    // in yet; 0 when its header is still to be read.
    qint64 m_nMP3FrameWaiting = 0;
    // The first and the last SWF frame that ends after the first
    // SoundStreamHead2: a repair gives each of them a block. 0 while none has.
    qint64 m_nFirstSoundFrame = 0;
    qint64 m_nLastSoundFrame = 0;

    // How many MP3 frames the blocks of a repair would ask for, by the timing
    // of their SWF frames, counted no further than limit: the picture's
    // share of the stream, which a repair cuts from its start. Meaningful
    // after a full scan.
    qint64 MP3FramesWanted(qint64 limit) const;

    // After a full scan: the bytes the tags a repair copies take in the
    // copy, each with its six-byte long header (the sound blocks, which it
    // writes anew, left out). What the copy will need at least, known before
    // anything is written.
    qint64 m_nKeptTagBytes = 0;
    // The first frame of the cut whose header lacks the sync word: bytes
    // that are not sound, measured as a frame all the same: its number in
    // the cut and its first byte in the stream. -1 when none.
    qint64 m_nFirstFrameWithoutSync = -1;
    qint64 m_nFirstFrameWithoutSyncAt = -1;
    // How far the sound ran from the picture, frame by frame, by the timing
    // a repair uses (the last stream head's); see DriftReport. Complete
    // after a full scan.
    DriftReport Drift() const;
    // Starts meter in the units of this file's stream (its frame rate, its
    // MP3 frames' length), so that another reading of the same recording,
    // the check of its repaired copy, measures it alike.
    void StartDriftMeter(DriftMeter &meter) const;

private:
    // What OnTag does with the tag itself; whether the parse goes on.
    bool HandleTag(quint16 code, quint32 length);
    // In repair mode, fails with CIOError "read error" when the body of
    // length bytes from body on runs past the end of the file: the repair
    // copies every body, so a file that ends inside one is one it cannot
    // repair, which the scan tells without reading the bodies.
    void RequireBody(qint64 body, quint32 length);

    // Where the End tag's body lies, for the check of it once the data's
    // real end is known.
    qint64 m_nEndBody = 0;
    quint32 m_nEndLength = 0;
    AnalysisRecord m_firstFrames;
    bool m_bFirstFramesTaken = false;
    // MP3 frames whole in the blocks at the end of each SWF frame from
    // m_nFirstSoundFrame on: four bytes a frame, a few hundred KiB for an
    // hour of video.
    std::vector<quint32> m_deliveredByFrame;
    // Where DigestSound reads bytes the input does not hold.
    std::vector<char> m_digestPiece;

    void ReadRecorderInfo(quint32 length);
    bool ReadStreamHead(quint32 length);
    void ReadStreamBlock(quint32 length);
    // Adds count bytes of piece from position on to m_soundDigest.
    void DigestSound(SWFParse::ISWFIterator &piece, qint64 position, qint64 count);
    // Goes on cutting frames over a piece just appended to m_mp3Stream,
    // which begins at stream offset pieceStart and lies in piece at
    // piecePosition: the scan has those bytes at hand, so measuring as it
    // goes costs no second pass over the sound.
    void CutFrames(SWFParse::ISWFIterator &piece, qint64 piecePosition, qint64 pieceStart);
    // The end of a SWF frame after the stream head: its drift.
    void MeasureDrift();
    // Whether the parse goes on after a tag that was handled.
    bool ContinueAfterTag() const;
};
