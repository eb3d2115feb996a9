// SPDX-License-Identifier: GPL-3.0-or-later

// Writes the fuzzer's seed corpus: one small file for each way a recording
// can look to the repair, so that mutations start from inputs that reach deep
// into the analysis and the rewrite. Each stays under 4 KiB, which keeps
// libFuzzer's default input length and its speed.
//
//     fuzz_make_corpus FOLDER

#include "support/mp3builder.h"
#include "support/recordings.h"
#include "support/swfbuilder.h"
#include "swfparse/swfheader.h"

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QPair>

#include <cstdio>

namespace {

// Stop; GetURL with its two strings; End.
QByteArray doActionBody()
{
    return hex("07") + hex("83 0600") + QByteArray("a\0b\0\0\0", 6) + hex("00");
}

// A 22050 Hz recording with both kinds of stream head, an action tag between
// its frames and MPEG-2 frames dealt across the blocks.
QByteArray mpeg2Recording()
{
    const QByteArray mp3 = mp3Frames(0, 6, Mp3Format::mpeg2_22k());
    return SwfBuilder()
            .frameRate(12)
            .recorderInfo("04.2.1")
            .soundHead(SwfBuilder::Mp3, SwfBuilder::Rate22050, 576)
            .soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate22050, 576)
            .soundBlock(mp3.left(300), 576)
            .tag(SWFParse::TagDoAction, doActionBody())
            .showFrame()
            .soundBlock(mp3.mid(300), 1152, 100)
            .showFrame()
            .showFrame()
            .end()
            .bytes();
}

// The fuzz target reads a first byte 'c' as "deflate the rest into a
// compressed file", which lets mutations of the body reach the inflated parse.
QByteArray deflatedByTarget(QByteArray bytes)
{
    bytes[0] = 'c';
    return bytes;
}

QList<QPair<QString, QByteArray>> seeds()
{
    return {
        { "needs-repair.swf", recordingNeedingRepair() },
        { "needs-repair-cws.swf", damagedRecording().end().compressed() },
        // A few hundred bytes that inflate to 300 KiB: the inflating buffer
        // has to grow, and a mutated length field has to stop it.
        { "inflates-large-cws.swf", damagedRecording().longTag(77, QByteArray(300 * 1024, '\0')).end().compressed() },
        { "needs-repair-deflated-by-target", deflatedByTarget(recordingNeedingRepair()) },
        { "mpeg2-22k-deflated-by-target", deflatedByTarget(mpeg2Recording()) },
        { "already-fixed.swf", damagedRecording().soundFixedMarker().end().bytes() },
        { "recorder-0501.swf", damagedRecording("05.0.1").end().bytes() },
        { "frame-rate-0.swf", damagedRecording().frameRateRaw(0).end().bytes() },
        { "mpeg2-22k.swf", mpeg2Recording() },
        { "adpcm-sound.swf",
          SwfBuilder()
                  .recorderInfo("04.2.1")
                  .soundHead2(SwfBuilder::Adpcm, SwfBuilder::Rate11025)
                  .soundBlock(QByteArray(64, '\x11'))
                  .showFrame()
                  .end()
                  .bytes() },
        { "other-producer.swf",
          SwfBuilder()
                  .rect(31, -1, 0x3FFFFFFF, 0, 1)
                  .longTag(9, hex("FFFFFF"))
                  .soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100)
                  .soundBlock(mp3Frames(0, 1))
                  .showFrame()
                  .end()
                  .bytes() },
    };
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_corpus FOLDER\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral(".")))
        return 1;
    for (const auto &[name, bytes] : seeds()) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
    }
    return 0;
}
