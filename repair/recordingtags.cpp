// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/recordingtags.h"

#include "repair/soundtags.h"

#include "swfparse/filesource.h"
#include "swfparse/ioerror.h"

// Folds a recording's tags into a digest while it is parsed, so that two files can be compared as
// videos; Read has to succeed on both objects before SameVideo is asked, because OnTag fills the
// digest and the recorder flag only as the parse goes along.
CRecordingTags::CRecordingTags() = default;

CRecordingTags::~CRecordingTags() = default;

QString CRecordingTags::Read(std::unique_ptr<SWFParse::CFileSource> source)
{
    bool whole = false;
    try {
        whole = OpenAndParse(std::move(source), QString(), SWFParse::Compressed::Inflate, SWFParse::Loading::FromDisk);
    } catch (const SWFParse::CIOError &) {
        whole = false;
    }
    // The parse result is judged before the flag, since a file cut short may already have shown
    // its recorder tag.
    if (!whole)
        return QStringLiteral("it does not parse whole to its End tag");
    if (!m_bRecorder)
        return QStringLiteral("it is not a Capturon recording");
    return QString();
}

bool CRecordingTags::SameVideo(const CRecordingTags &other) const
{
    const SWFParse::SWFHeader &a = Header();
    const SWFParse::SWFHeader &b = other.Header();
    return a.version == b.version && a.frameRate == b.frameRate && a.frameCount == b.frameCount
            && a.frameRect.xMin == b.frameRect.xMin && a.frameRect.xMax == b.frameRect.xMax
            && a.frameRect.yMin == b.frameRect.yMin && a.frameRect.yMax == b.frameRect.yMax
            && m_digest.TagCount() == other.m_digest.TagCount() && m_digest.Value() == other.m_digest.Value();
}

bool CRecordingTags::OnTag(quint16 code, quint32 length)
{
    // Sound and marker tags return before the digest and change neither its value nor its count; a
    // recorder tag sets the flag and is digested too.
    switch (code) {
    case TagSoundStreamHead:
    case TagSoundStreamHead2:
    case TagSoundStreamBlock:
    case TagSoundFixedMarker:
        return true;
    case TagRecorderInfo:
        m_bRecorder = true;
        break;
    default:
        break;
    }
    m_digest.AddTag(code, length, Input(), Input().Tell());
    return true;
}
