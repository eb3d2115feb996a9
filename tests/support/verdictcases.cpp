// SPDX-License-Identifier: GPL-3.0-or-later

#include "support/verdictcases.h"

#include "support/mp3builder.h"
#include "support/recordings.h"
#include "support/swfbuilder.h"

#include <QStringList>

namespace {

// Changes its own copy, so one packed recording can serve several rows. The position must lie
// within the bytes.
QByteArray withBitFlipped(QByteArray bytes, qsizetype at)
{
    // XOR with a single set bit changes exactly that bit, whatever the byte held, so the result
    // surely differs from the original.
    bytes[at] = char(bytes.at(at) ^ 0x10);
    return bytes;
}

// A recording four folders deep, each name 70 characters long: more than
// the 260 characters of a classic Windows path wherever the test folder is.
QString longPath()
{
    QStringList parts;
    for (const char letter : { 'a', 'b', 'c', 'd' })
        parts << QString(70, QLatin1Char(letter));
    return parts.join(QLatin1Char('/')) + QStringLiteral("/demo.swf");
}

} // namespace

QList<VerdictCase> verdictCases()
{
    const QByteArray damaged = recordingNeedingRepair();
    const SwfBuilder large = largeDamagedRecording();
    const QByteArray packed = large.compressed();
    const auto declaring
            = [&large](qint64 length) { return SwfBuilder(large).declaredLength(quint32(length)).compressed(); };
    const qint64 inflated = large.bytes().size();
    return {
        { "needs repair", "demo.swf", damaged, NotFixed, Fixed },
        { "upper-case extension", "DEMO.SWF", damaged, NotFixed, Fixed },
        { "mixed-case extension", "Demo.Swf", damaged, NotFixed, Fixed },
        // Characters outside the Basic Multilingual Plane take two UTF-16
        // units on Windows; a path of more than 260 characters there goes
        // through the long-path form. Both hold everywhere.
        { "name outside the BMP", QStringLiteral("Vortrag \U0001F3AC \U00020BB7.swf"), damaged, NotFixed, Fixed },
        { "path longer than 260 characters", longPath(), damaged, NotFixed, Fixed },
        { "extension .swf.bak", "demo.swf.bak", damaged, NotSWF, NotSWF },
        { "extension .swfx", "demo.swfx", damaged, NotSWF, NotSWF },
        { "no extension", "demo", damaged, NotSWF, NotSWF },
        { "dot only in a folder", "my.videos/demo", damaged, NotSWF, NotSWF },
        { "not a recorder video", "other.swf",
          SwfBuilder()
                  .soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100)
                  .soundBlock(mp3Frames(0, 3))
                  .showFrame()
                  .end()
                  .bytes(),
          NotCapturonVideo, NotCapturonVideo },
        { "not an SWF inside", "notes.swf", "just some notes, not a video", NotCapturonVideo, NotCapturonVideo },
        { "no audio", "silent.swf", SwfBuilder().recorderInfo("04.2.1").showFrame().end().bytes(), NoAudio, NoAudio },
        { "sound that is not MP3", "adpcm.swf",
          SwfBuilder()
                  .recorderInfo("04.2.1")
                  .soundHead2(SwfBuilder::Adpcm, SwfBuilder::Rate22050)
                  .soundBlock("abcd")
                  .showFrame()
                  .end()
                  .bytes(),
          NoMP3Data, NoMP3Data },
        { "recorder version 501", "v501.swf", damagedRecording("05.0.1").end().bytes(), Fixed, Fixed },
        { "recorder version 510", "v510.swf", damagedRecording("05.1.0").end().bytes(), Fixed, Fixed },
        { "recorder version 500", "v500.swf", damagedRecording("05.0.0").end().bytes(), NotFixed, Fixed },
        { "already marked", "marked.swf", recordingAlreadyRepaired(), Fixed, Fixed },
        { "compressed recording", "packed.swf", damagedRecording().end().compressed(), NotFixed, Fixed },
        // A compressed file is refused whole, in both modes, when its stream
        // is damaged anywhere, cut short, or longer than it declares: no
        // verdict comes from the part before the damage, and nothing is
        // written.
        { "compressed, large", "large.swf", packed, NotFixed, Fixed },
        { "compressed, a bit flipped early", "flip-early.swf", withBitFlipped(packed, 40), NotCapturonVideo,
          NotCapturonVideo },
        { "compressed, a bit flipped in the middle", "flip-middle.swf", withBitFlipped(packed, packed.size() / 2),
          NotCapturonVideo, NotCapturonVideo },
        { "compressed, a bit flipped in the check value", "flip-check.swf", withBitFlipped(packed, packed.size() - 3),
          NotCapturonVideo, NotCapturonVideo },
        { "compressed, cut after a third", "cut-third.swf", packed.left(packed.size() / 3), NotCapturonVideo,
          NotCapturonVideo },
        { "compressed, cut after two thirds", "cut-two-thirds.swf", packed.left(packed.size() * 2 / 3),
          NotCapturonVideo, NotCapturonVideo },
        { "compressed, cut inside the check value", "cut-check.swf", packed.left(packed.size() - 2), NotCapturonVideo,
          NotCapturonVideo },
        { "compressed, declares 1 byte too few", "short-by-one.swf", declaring(inflated - 1), NotCapturonVideo,
          NotCapturonVideo },
        { "compressed, declares far too few", "short-by-far.swf", declaring(1000), NotCapturonVideo, NotCapturonVideo },
        // The file is what the stream holds; the repair writes it whole.
        { "compressed, declares more than it holds", "claims-more.swf", declaring(inflated + 100000), NotFixed, Fixed },
        // Analysis looks no further than the tag after the second frame.
        { "recorder tag late", "late.swf", recordingWithLateRecorderTag(), NotCapturonVideo, Fixed },
        // The damage lies beyond what the analysis reads; the repair finds it
        // before it copies or writes anything.
        { "cut inside the sound", "cut.swf", damaged.left(damaged.size() - 700), NotFixed, FixFailed },
    };
}
