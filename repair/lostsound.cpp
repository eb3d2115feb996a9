// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/lostsound.h"

#include "repair/mp3stream.h"
#include "repair/readmp3datafromswf.h"

#include <QLocale>

#include <algorithm>

namespace {

constexpr qint64 HeaderBytes = 4;
// MPEG-1 Layer III at 320 kbit/s and 32 kHz with padding: no frame the
// stream can measure as whole is longer, so more bytes than this left over
// is more than a cut-short last frame.
constexpr qint64 LongestFrame = 1441;
// How far into the bytes that would be lost a frame header is looked for, to
// tell how long they would play.
constexpr qint64 BitrateSearchBytes = qint64(64) << 10;
// The bytes that would be lost are searched for real sound in pieces of this
// size, each overlapping the next by a frame and a header.
constexpr qint64 ChainSearchBytes = qint64(64) << 10;

// The first well-formed Layer III header in count bytes of the stream from
// position on: its bit rate and frame length; 0 when there is none.
struct FoundHeader
{
    qint32 bitrate = 0;
    qint64 frameLength = 0;
};

FoundHeader headerFound(CMP3Stream &stream, qint64 position, qint64 count)
{
    const qint64 length = std::min(count, BitrateSearchBytes);
    if (length < HeaderBytes)
        return {};
    const QByteArray bytes = stream.ReadArrayAt(position, length);
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    for (qint64 at = 0; at + HeaderBytes <= length; ++at) {
        if (const qint32 bitrate = mp3HeaderBitrate(data + at))
            return { bitrate, mp3FrameLength(data + at) };
    }
    return {};
}

// Where, from position on, two valid headers chain (mp3HeadersChain): where
// real sound starts. With lastFrame, a valid header whose frame ends right
// at the end of the data counts too: one frame of sound alone. -1 when
// nowhere.
enum class LastFrame { Ignored, Counts };

qint64 soundStartFrom(CMP3Stream &stream, qint64 position, LastFrame lastFrame)
{
    const qint64 size = stream.Size();
    constexpr qint64 Overlap = LongestFrame + HeaderBytes;
    for (qint64 start = position; size - start >= 2 * HeaderBytes; start += ChainSearchBytes) {
        const qint64 length = std::min(size - start, ChainSearchBytes + Overlap);
        const QByteArray bytes = stream.ReadArrayAt(start, length);
        const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
        for (qint64 at = 0; at < std::min(length, ChainSearchBytes) && at + HeaderBytes <= length; ++at) {
            if (!mp3HeaderValid(data + at))
                continue;
            const qint64 next = at + mp3FrameLength(data + at);
            if (next + HeaderBytes <= length && mp3HeadersChain(data + at, data + next))
                return start + at;
            if (lastFrame == LastFrame::Counts && start + next == size)
                return start + at;
        }
    }
    return -1;
}

QString bytesText(const QLocale &numbers, qint64 count)
{
    return count == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(numbers.toString(count));
}

} // namespace

QString lostSoundAmount(qint64 bytes, qint32 bitrate, qint64 frameLength)
{
    const QLocale numbers(QLocale::English, QLocale::UnitedStates);
    if (bitrate > 0) {
        const double seconds = double(bytes) * 8 / bitrate;
        if (seconds >= 0.1)
            return QStringLiteral("%1 s of sound").arg(numbers.toString(seconds, 'f', 1));
    }
    // Under a tenth of a second a figure in seconds says nothing: the bytes
    // say how much, set against the frames they would have made.
    if (frameLength <= 0)
        return bytesText(numbers, bytes) + QStringLiteral(" of sound");
    if (bytes < frameLength)
        return QStringLiteral("no whole MP3 frame: %1 of a %2-byte frame")
                .arg(bytesText(numbers, bytes), numbers.toString(frameLength));
    const qint64 frames = bytes / frameLength;
    return QStringLiteral("%1 of sound, %2 whole MP3 frame%3 of %4 bytes")
            .arg(bytesText(numbers, bytes), numbers.toString(frames), frames == 1 ? QString() : QStringLiteral("s"),
                 numbers.toString(frameLength));
}

QString lostSoundReason(CReadMP3DataFromSWF &analysis)
{
    CMP3Stream &stream = analysis.m_mp3Stream;
    const qint64 size = stream.Size();
    if (size == 0)
        return QString();

    const qint64 frames = analysis.m_nMP3FramesCut;
    const qint64 framesEnd = analysis.m_nMP3FramesEnd;
    const qint64 written = analysis.MP3FramesWanted(frames);
    if (written == 0 && frames > 0)
        return QStringLiteral("no frame of the file would get any of its sound");
    const QLocale numbers(QLocale::English, QLocale::UnitedStates);

    // Sound from here on would not reach the new blocks as sound: the
    // reason says where it stops, where real sound starts again, and how
    // much of it would be lost.
    const auto refusal = [&](qint64 stops, qint64 realStart) {
        const qint64 lost = size - (realStart >= 0 ? realStart : stops);
        FoundHeader found = headerFound(stream, realStart >= 0 ? realStart : stops, lost);
        if (found.bitrate == 0 && frames > 0)
            found = headerFound(stream, 0, HeaderBytes);
        QString where = QStringLiteral("the sound stops being MP3 frames at byte %1 of %2")
                                .arg(numbers.toString(stops), numbers.toString(size));
        if (realStart >= 0)
            where += QStringLiteral(" and starts again at byte %1").arg(numbers.toString(realStart));
        return QStringLiteral("%1; %2 would be lost")
                .arg(where, lostSoundAmount(lost, found.bitrate, found.frameLength));
    };

    // A frame the repair would write whose header lacks the sync word is not
    // sound (an ID3 tag in front, junk inside the stream): it would be
    // written as sound, and the real frames behind it cut at wrong places.
    const qint64 withoutSync = analysis.m_nFirstFrameWithoutSync;
    if (withoutSync >= 0 && withoutSync < written) {
        const qint64 stops = analysis.m_nFirstFrameWithoutSyncAt;
        return refusal(stops, soundStartFrom(stream, stops, LastFrame::Counts));
    }
    // The picture does not take every frame: what is left after them has no
    // frame to play in, whatever it is.
    if (written < frames)
        return QString();
    const qint64 left = size - framesEnd;
    if (frames > 0 && left <= LongestFrame) {
        // Too little for a frame, unless real frames stand behind bytes the
        // cut could not measure.
        const qint64 realStart = left >= 2 * HeaderBytes ? soundStartFrom(stream, framesEnd, LastFrame::Ignored) : -1;
        return realStart >= 0 ? refusal(framesEnd, realStart) : QString();
    }
    return refusal(framesEnd, -1);
}
