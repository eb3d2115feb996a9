// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/lostsound.h"

#include "repair/mp3stream.h"
#include "repair/readmp3datafromswf.h"

#include <QLocale>

#include <algorithm>

namespace {

// MPEG-1 Layer III at 320 kbit/s and 32 kHz with padding: no frame the
// stream can measure as whole is longer, so more bytes than this left over
// is more than a cut-short last frame.
constexpr qint64 LongestFrame = 1441;
// How far into the bytes that would be lost a frame header is looked for, to
// tell how long they would play.
constexpr qint64 BitrateSearchBytes = qint64(64) << 10;

// Bits per second of the first well-formed header in count bytes of the
// stream from position on; 0 when there is none.
qint32 bitrateFound(CMP3Stream &stream, qint64 position, qint64 count)
{
    const qint64 length = std::min(count, BitrateSearchBytes);
    if (length < 4)
        return 0;
    const QByteArray bytes = stream.ReadArrayAt(position, length);
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    for (qint64 at = 0; at + 4 <= length; ++at) {
        if (const qint32 bitrate = mp3HeaderBitrate(data + at))
            return bitrate;
    }
    return 0;
}

} // namespace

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
    const qint64 left = size - framesEnd;
    if (written < frames || (frames > 0 && left <= LongestFrame))
        return QString();

    // How long the bytes left would play: at the rate of a frame header
    // found among them, or else of the frames before them.
    qint32 bitrate = bitrateFound(stream, framesEnd, left);
    if (bitrate == 0 && frames > 0)
        bitrate = bitrateFound(stream, 0, 4);
    const QLocale numbers(QLocale::English, QLocale::UnitedStates);
    const QString lost = bitrate > 0
            ? QStringLiteral("%1 s of sound").arg(numbers.toString(double(left) * 8 / bitrate, 'f', 1))
            : QStringLiteral("%1 bytes of sound").arg(numbers.toString(left));
    return QStringLiteral("the sound stops being MP3 frames at byte %1 of %2; %3 would be lost")
            .arg(numbers.toString(framesEnd), numbers.toString(size), lost);
}
