#include "repair/fixswfsound.h"

#include "repair/blocktiming.h"
#include "repair/fileutils.h"
#include "repair/fixresult.h"
#include "repair/soundtags.h"

#include "swfparse/ioerror.h"
#include "swfparse/littleendian.h"

namespace {

// Recorders from this version on cut their sound correctly.
constexpr qint32 FirstSoundSafeVersion = 501;

QString backupPath(const QString &path)
{
    return path.left(path.size() - 4) + QStringLiteral("_bk.swf");
}

} // namespace

CFixSWFSound::CFixSWFSound() = default;

CFixSWFSound::~CFixSWFSound() = default;

int CFixSWFSound::FixFile(const QString &path, bool createBackup, bool repair)
{
    if (pathSuffix(path).toLower() != QLatin1String("swf"))
        return NotSWF;

    m_readMP3.m_bFullScan = repair;
    bool scanComplete = false;
    try {
        scanComplete = m_readMP3.OpenAndParse(path, false, false);
    } catch (const SWFParse::CIOError &) {
        // A damaged file is judged by what was recorded before the damage.
    }

    if (m_readMP3.m_nProducerVersion >= FirstSoundSafeVersion)
        return Fixed;
    if (!m_readMP3.m_bIsCapturonVideo)
        return NotCapturonVideo;
    if (m_readMP3.m_bAlreadyFixed)
        return Fixed;
    if (!m_readMP3.m_bHasStreamHead)
        return NoAudio;
    if (!m_readMP3.m_bIsMP3)
        return NoMP3Data;
    if (!repair)
        return NotFixed;
    // Without the whole MP3 stream the new blocks would lose sound.
    if (!scanComplete)
        return FixFailed;

    if (createBackup && copyFile(path, backupPath(path), true) != CopyMade)
        return BackupFailed;

    try {
        if (!Save(path))
            return FixFailed;
    } catch (const SWFParse::CIOError &) {
        return FixFailed;
    }
    return Fixed;
}

bool CFixSWFSound::OnTag(quint16 code, quint32 length)
{
    switch (code) {
    case TagRecorderInfo:
        Output().WriteTagHeader(TagSoundFixedMarker, 0);
        break;
    case TagSoundStreamBlock:
        return true;
    case TagSoundStreamHead2:
        m_bStreamStarted = true;
        break;
    case SWFParse::TagShowFrame:
        if (m_bStreamStarted)
            WriteBlockForFrame(GetFrame());
        break;
    default:
        break;
    }
    return CInjectInSWF::OnTag(code, length);
}

void CFixSWFSound::WriteBlockForFrame(qint64 frameNumber)
{
    const qint32 samplesPerFrame = m_readMP3.m_nSamplesPerFrame;
    const BlockTiming timing =
            blockTimingForFrame(frameNumber, m_readMP3.m_dFramesPerSWFFrame, samplesPerFrame);

    // The header carries the total length, so the frames are gathered first.
    QByteArray frames;
    qint64 frameCount = 0;
    for (; frameCount < timing.frameCount; ++frameCount) {
        const QByteArray frame = m_readMP3.m_mp3Stream.ReadFrame();
        if (frame.isEmpty())
            break;
        frames.append(frame);
    }
    m_nFramesWritten += frameCount;

    const quint16 sampleCount = quint16((frameCount * samplesPerFrame) & 0xFFFF);
    const quint16 seekSamples = quint16(timing.seekSamples & 0xFFFF);
    SWFParse::ISWFIterator &out = Output();
    // Always the long header form, even for small blocks.
    out.WriteTagHeader(TagSoundStreamBlock, quint32(frames.size() + 4));
    SWFParse::WriteUI16(out, sampleCount);
    SWFParse::WriteUI16(out, seekSamples);
    out.WriteArray(frames);
}

bool CFixSWFSound::OnEndParse()
{
    // Nothing was taken from the stream, so it still stands at its start.
    if (m_nFramesWritten == 0 && !m_readMP3.m_mp3Stream.ReadFrame().isEmpty())
        return false;
    return CInjectInSWF::OnEndParse();
}
