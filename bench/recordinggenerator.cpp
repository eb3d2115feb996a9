// SPDX-License-Identifier: GPL-3.0-or-later

#include "bench/recordinggenerator.h"

#include "support/mp3builder.h"
#include "support/swfbuilder.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace {

// Builds a synthetic recording in one pass. A plan turns the wanted size into counts of SWF and
// MP3 frames; the generator then writes the head and, per SWF frame, a video tag cut from one
// shared noise buffer, a sound block fed by a lazy MP3 source, and a ShowFrame. Output gathers in
// a buffer that is flushed in pieces, and the file length is patched in last, once it is known.
// The random draws share one seeded generator, so changing their order changes the file a seed
// gives.
constexpr int FramesPerSecond = 15;
// 2940 samples per SWF frame over 1152 per MP3 frame: about 2.55 MP3 frames, or 1064.2 bytes in
// the next constant.
constexpr double Mp3FramesPerSwfFrame = 44100.0 / FramesPerSecond / 1152.0;
constexpr double Mp3BytesPerSwfFrame = Mp3FramesPerSwfFrame * Mp3FrameBytes;
constexpr int VideoMin = 30 * 1024;
constexpr int VideoMax = 90 * 1024;
constexpr quint16 VideoStreamId = 1;
constexpr quint16 TagDefineVideoStream = 60;
constexpr quint16 TagVideoFrame = 61;
constexpr quint16 TagSoundStreamBlock = 19;
constexpr qint64 FlushBytes = 8 * 1024 * 1024;

void appendUI16(QByteArray &out, quint16 value)
{
    out.append(char(value & 0xFF));
    out.append(char(value >> 8));
}

// Long form of a tag header: low six bits of 0x3F say that a 32-bit length follows. Code 61 gives
// 0x0F7F, stored as 7F 0F.
void appendLongTagHeader(QByteArray &out, quint16 code, quint32 length)
{
    appendUI16(out, quint16((code << 6) | 0x3F));
    appendUI16(out, quint16(length & 0xFFFF));
    appendUI16(out, quint16(length >> 16));
}

// Screen video (codec 3) at 1024 x 768, as the recorder declares it.
QByteArray defineVideoStream(int frames)
{
    QByteArray body;
    appendUI16(body, VideoStreamId);
    appendUI16(body, quint16(std::min(frames, 0xFFFF)));
    appendUI16(body, 1024);
    appendUI16(body, 768);
    body.append(char(0));
    body.append(char(3));
    return body;
}

// The joined MP3 stream, made frame by frame as the blocks ask for bytes.
class Mp3Source
{
public:
    explicit Mp3Source(int frames)
        : m_frames(frames)
    {
    }

    // Makes frames only until count bytes are pending and keeps the surplus for the next call: a
    // first take(1000) makes three frames of 417 bytes, returns 1000 and keeps 251. The result is
    // short only when the frames run out.
    QByteArray take(qint64 count)
    {
        while (m_pending.size() < count && m_made < m_frames) {
            // Fillers below 0xF0, so no frame body looks like a frame sync.
            m_pending.append(mp3Frame(m_made % 0xF0));
            ++m_made;
        }
        const QByteArray taken = m_pending.left(count);
        m_pending.remove(0, taken.size());
        return taken;
    }

private:
    int m_frames;
    int m_made = 0;
    QByteArray m_pending;
};

} // namespace

namespace {

struct VideoRange
{
    quint32 min;
    quint32 max;
};

// Inclusive bounds for the bytes of one video frame, shared by plan and generator so that the
// planned mean matches the sizes drawn. 1000 gives 750 to 1250; the floor of 1 keeps a request for
// 1 byte from allowing empty frames.
VideoRange videoRange(int videoBytes)
{
    if (videoBytes <= 0)
        return { VideoMin, VideoMax };
    return { quint32(std::max(1, videoBytes * 3 / 4)), quint32(std::max(1, videoBytes * 5 / 4)) };
}

} // namespace

RecordingPlan planRecording(qint64 size, int videoBytes)
{
    const VideoRange video = videoRange(videoBytes);
    // Tag headers take 6 bytes, the fields before each payload 4, ShowFrame 2. By default this is
    // about 62526 bytes, so a size of 1000000 gives 15 SWF frames and 38 MP3 frames, both rounded
    // down.
    const double bytesPerSwfFrame = 6 + 4 + (video.min + video.max) / 2.0 + 6 + 4 + Mp3BytesPerSwfFrame + 2;
    RecordingPlan plan;
    plan.swfFrames = std::max(1, int(double(size) / bytesPerSwfFrame));
    plan.mp3Frames = int(plan.swfFrames * Mp3FramesPerSwfFrame);
    return plan;
}

bool generateRecording(const QString &path, qint64 size, quint32 seed, int videoBytes, Video kind)
{
    const VideoRange range = videoRange(videoBytes);
    const RecordingPlan plan = planRecording(size, videoBytes);
    const qint64 mp3Bytes = qint64(plan.mp3Frames) * Mp3FrameBytes;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QRandomGenerator random(seed);
    // About twice the largest frame, so even that one can start at many different offsets. The
    // size is a multiple of 4 because fillRange writes whole 32-bit words.
    QByteArray noise(int(range.max / 2 + 2) * 4, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    if (kind == Video::ScreenLike) {
        // 64 bytes of noise in every 640: zlib keeps the noise and almost
        // nothing of the zeros.
        for (qsizetype at = 0; at < noise.size(); ++at) {
            if (at % 640 >= 64)
                noise[at] = '\0';
        }
    }

    QByteArray out = SwfBuilder()
                             .frameRate(FramesPerSecond)
                             .frameCount(quint16(std::min(plan.swfFrames, 0xFFFF)))
                             .recorderInfo("04.2.1")
                             .soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100)
                             .tag(TagDefineVideoStream, defineVideoStream(plan.swfFrames))
                             .bytes();
    Mp3Source mp3(plan.mp3Frames);
    qint64 dealt = 0;
    qint64 written = 0;
    for (int frame = 0; frame < plan.swfFrames; ++frame) {
        const quint32 video = random.bounded(range.min, range.max + 1);
        appendLongTagHeader(out, TagVideoFrame, 4 + video);
        appendUI16(out, VideoStreamId);
        appendUI16(out, quint16(frame));
        out.append(noise.constData() + random.bounded(quint32(noise.size()) - video), video);

        // Each cut lands up to 40 % of a block's share away from where it
        // belongs; the last block takes what is left.
        const bool last = frame + 1 == plan.swfFrames;
        const double jitter = (random.generateDouble() - 0.5) * 0.8 * Mp3BytesPerSwfFrame;
        // Cuts are positions in the joined MP3 stream. Clamping to dealt keeps them from running
        // backwards, so the count passed to take is never negative.
        const qint64 cut = last
                ? mp3Bytes
                : std::clamp(qint64(std::llround(Mp3BytesPerSwfFrame * (frame + 1) + jitter)), dealt, mp3Bytes);
        const QByteArray block = mp3.take(cut - dealt);
        dealt = cut;
        appendLongTagHeader(out, TagSoundStreamBlock, quint32(4 + block.size()));
        appendUI16(out, quint16(random.bounded(4096)));
        appendUI16(out, quint16(random.bounded(4096)));
        out.append(block);
        appendUI16(out, quint16(1 << 6)); // ShowFrame

        // The last frame forces a flush whatever the buffer holds, since End has to go out with
        // it.
        if (out.size() >= FlushBytes || last) {
            if (last)
                appendUI16(out, 0); // End
            if (file.write(out) != out.size())
                return false;
            written += out.size();
            out.clear();
        }
    }

    if (written > 0xFFFFFFFFLL)
        return false;
    // The head went through the same buffer, so written is the length of the whole file. It goes
    // little-endian into the four bytes at offset 4.
    const quint32 length = quint32(written);
    char lengthBytes[4];
    for (int i = 0; i < 4; ++i)
        lengthBytes[i] = char((length >> (8 * i)) & 0xFF);
    return file.seek(4) && file.write(lengthBytes, 4) == 4 && file.flush();
}
