// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>

// MP3 frames for tests: a real four-byte header followed by filler that
// names the frame, so a test can tell which frame landed in which block.
struct Mp3Format
{
    QByteArray header; // four bytes
    int length;        // the whole frame, header included

    // MPEG-1 Layer III, 128 kbit/s, 44100 Hz: FF FB 90 64, 417 bytes.
    static Mp3Format mpeg1_44k();
    // MPEG-2 Layer III, 64 kbit/s, 22050 Hz: FF F3 80 64, 208 bytes.
    static Mp3Format mpeg2_22k();
};

// Frame number index (its body bytes are index & 0xFF).
QByteArray mp3Frame(int index, const Mp3Format &format = Mp3Format::mpeg1_44k());
// Frames first .. first + count - 1, back to back.
QByteArray mp3Frames(int first, int count, const Mp3Format &format = Mp3Format::mpeg1_44k());
// The number the filler of a frame carries, or -1 for a malformed frame.
int mp3FrameIndex(const QByteArray &frame);
