// SPDX-License-Identifier: GPL-3.0-or-later

#include "support/recordings.h"

#include "support/mp3builder.h"
#include "support/swftags.h"

SwfBuilder damagedRecording(const QByteArray &version)
{
    // Eight frames of 417 bytes make 3336 bytes. The cuts at 500 and 1500 fall inside the second
    // frame (417 to 833) and the fourth (1251 to 1667), so no block after the first starts on a
    // frame header.
    const QByteArray mp3 = mp3Frames(0, 8);
    SwfBuilder swf;
    swf.frameRate(15).recorderInfo(version).soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100);
    swf.soundBlock(mp3.left(500)).showFrame();
    swf.soundBlock(mp3.mid(500, 1000)).showFrame();
    swf.soundBlock(mp3.mid(1500)).showFrame();
    return swf;
}

QByteArray recordingNeedingRepair()
{
    return damagedRecording().end().bytes();
}

// The marker precedes the recorder tag, and the one sound block holds two whole frames.
QByteArray recordingAlreadyRepaired()
{
    return SwfBuilder()
            .soundFixedMarker()
            .recorderInfo("04.2.1")
            .soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100)
            .soundBlock(mp3Frames(0, 2))
            .showFrame()
            .end()
            .bytes();
}

QByteArray recordingWithLateRecorderTag()
{
    return SwfBuilder()
            .soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100)
            .showFrame()
            .showFrame()
            .showFrame()
            .recorderInfo("04.2.1")
            .end()
            .bytes();
}

SwfBuilder largeDamagedRecording()
{
    SwfBuilder swf = damagedRecording();
    // The run of one letter deflates to almost nothing, while the noise on either side keeps the
    // compressed file large.
    swf.tag(SwfCode::VideoFrame, noise(100000, 7)).tag(SwfCode::VideoFrame, QByteArray(60000, 'v'));
    swf.tag(SwfCode::VideoFrame, noise(40000, 8)).showFrame().end();
    return swf;
}
