// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "repair/mp3stream.h"
#include "repair/verdict.h"

#include "swfparse/parseswf.h"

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
// error") out of OpenAndParse, leaving the fields as they were before it.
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

    // Set by the caller before every parse: true reads the whole file.
    bool m_bFullScan = false;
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
    // MP3 frames per SWF frame; set by each SoundStreamHead2. Infinite when
    // the file header declares a frame rate of 0.
    double m_dFramesPerSWFFrame = 0.0;

private:
    void ReadRecorderInfo(quint32 length);
    bool ReadStreamHead(quint32 length);
    void ReadStreamBlock(quint32 length);
    // Whether the parse goes on after a tag that was handled.
    bool ContinueAfterTag() const;
};
