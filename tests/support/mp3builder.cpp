// SPDX-License-Identifier: GPL-3.0-or-later

#include "support/mp3builder.h"

Mp3Format Mp3Format::mpeg1_44k()
{
    // Without padding a frame is 144 * 128000 / 44100 = 417.9 bytes, cut to 417.
    return { QByteArray::fromHex("FFFB9064"), 417 };
}

Mp3Format Mp3Format::mpeg2_22k()
{
    // MPEG-2 halves the factor: 72 * 64000 / 22050 = 208.9, cut to 208.
    return { QByteArray::fromHex("FFF38064"), 208 };
}

QByteArray mp3Frame(int index, const Mp3Format &format)
{
    return format.header + QByteArray(format.length - format.header.size(), char(index & 0xFF));
}

QByteArray mp3Frames(int first, int count, const Mp3Format &format)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out.append(mp3Frame(first + i, format));
    return out;
}

// The header bytes are not checked. Indexes come back modulo 256, so frame 256 reads as 0.
int mp3FrameIndex(const QByteArray &frame)
{
    if (frame.size() <= 4)
        return -1;
    const char filler = frame.at(4);
    for (qsizetype i = 5; i < frame.size(); ++i) {
        if (frame.at(i) != filler)
            return -1;
    }
    return quint8(filler);
}
