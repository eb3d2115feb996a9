// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "repair/tagdigest.h"

#include "swfparse/parseswf.h"

#include <QString>

#include <memory>

// What makes a recording the video it is, apart from its sound: its header's
// version, frame rectangle, frame rate and frame count, and every tag but the
// sound stream head, the sound blocks and the repaired marker, in order and
// byte for byte (one TagDigest). A repair changes exactly what this leaves
// out, so a file and its backup show the same video when these agree, and a
// whole recording of another video never does.
class CRecordingTags : public SWFParse::CParseSWF
{
public:
    CRecordingTags();
    ~CRecordingTags() override;

    // Parses the file open as source from its start (compressed files
    // inflated). Returns why it is not a whole recording (it does not parse
    // to its End tag, or carries no recorder tag); empty when it is one.
    QString Read(std::unique_ptr<SWFParse::CFileSource> source);
    // Whether this and other show the same video (both read whole).
    bool SameVideo(const CRecordingTags &other) const;

    bool OnTag(quint16 code, quint32 length) override;

private:
    TagDigest m_digest;
    bool m_bRecorder = false;
};
