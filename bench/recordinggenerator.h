// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>
#include <QtGlobal>

// Writes recordings shaped like the recorder's long screen videos, of any
// size, without holding them in memory: a recorder tag of a version whose
// sound needs repair, an MP3 stream head, a video stream definition, and then
// per SWF frame one video frame tag of noise (30 to 90 KiB), one
// SoundStreamBlock and a ShowFrame. The MP3 frames (128 kbit/s, 44100 Hz) are
// dealt into the blocks at the wrong places: each block takes a random share
// of the joined bytes, so frames are split across blocks, and SampleCount and
// SeekSamples are wrong. The joined stream holds exactly the frames that a
// correct cut at 15 frames per second would spread over the file.
//
// The file reaches about size bytes. The same seed gives the same file.
// videoBytes, when not 0, makes every video frame tag about that large
// (within 25 %), for recordings with many small tags.
// screenLike makes the video frames compress about tenfold, as a screen
// recording's do (a tenth of each frame noise, the rest zeros), instead of
// not at all.
enum class Video { Noise, ScreenLike };
bool generateRecording(const QString &path, qint64 size, quint32 seed = 1, int videoBytes = 0,
                       Video video = Video::Noise);

// The length of every MP3 frame in a generated recording.
constexpr int Mp3FrameBytes = 417;

// How many SWF frames, and MP3 frames in all, a recording of size gets.
struct RecordingPlan
{
    int swfFrames = 0;
    int mp3Frames = 0;
    // Tags in the file: three per SWF frame, the four of its head and End.
    qint64 tags() const { return 3 * qint64(swfFrames) + 4; }
};

RecordingPlan planRecording(qint64 size, int videoBytes = 0);
