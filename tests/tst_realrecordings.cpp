// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/fixresult.h"
#include "repair/repairfile.h"
#include "support/swfbuilder.h"
#include "support/swftags.h"
#include "support/wine.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <memory>

// Real recordings, made by tools/make-fixtures.sh with ffmpeg and LAME, go
// through analysis and repair, and ffmpeg, a reader nobody here wrote, judges
// the result: it must read the repaired file without a complaint and hear the
// same sound as in the damaged file.

namespace {

// The folder of fixtures; SONARELL_RECORDINGS points the test at another one,
// e.g. the output of make-fixtures.sh --matrix.
QString fixtureFolder()
{
    const QString chosen = qEnvironmentVariable("SONARELL_RECORDINGS");
    return chosen.isEmpty() ? QFINDTESTDATA("data") : chosen;
}

// An MPEG audio Layer III frame header, read here without the repair's code
// so that the check does not share its mistakes.
struct Mp3Header
{
    int length = 0; // the whole frame; 0 when the bytes are no frame header
    int samples = 0; // per channel
    int channels = 0;
};

Mp3Header mp3HeaderAt(const QByteArray &bytes, qsizetype at)
{
    Mp3Header header;
    if (at + 4 > bytes.size())
        return header;
    const auto byte = [&](int i) { return quint8(bytes.at(at + i)); };
    if (byte(0) != 0xFF || (byte(1) & 0xE0) != 0xE0)
        return header;
    const int version = (byte(1) >> 3) & 3; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const int layer = (byte(1) >> 1) & 3; // 1 is Layer III
    const int bitrateIndex = byte(2) >> 4;
    const int rateIndex = (byte(2) >> 2) & 3;
    if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return header;
    static const int mpeg1Kbps[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };
    static const int mpeg2Kbps[] = { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 };
    static const int mpeg1Rates[] = { 44100, 48000, 32000 };
    const bool mpeg1 = version == 3;
    const int bitrate = 1000 * (mpeg1 ? mpeg1Kbps : mpeg2Kbps)[bitrateIndex];
    const int sampleRate = mpeg1Rates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    header.samples = mpeg1 ? 1152 : 576;
    header.length = header.samples / 8 * bitrate / sampleRate + ((byte(2) >> 1) & 1);
    header.channels = (byte(3) >> 6) == 3 ? 1 : 2;
    return header;
}

// The frames of a run of MP3 bytes; false when the bytes do not end on a
// frame boundary or hold something that is no frame.
bool splitFrames(const QByteArray &mp3, QList<Mp3Header> &frames)
{
    qsizetype at = 0;
    while (at < mp3.size()) {
        const Mp3Header header = mp3HeaderAt(mp3, at);
        if (header.length == 0 || at + header.length > mp3.size())
            return false;
        frames.append(header);
        at += header.length;
    }
    return true;
}

// A compressed file as the uncompressed file it stands for.
QByteArray uncompressedForm(const QByteArray &swf)
{
    if (!swf.startsWith("CWS"))
        return swf;
    uLongf size = 0;
    for (int i = 0; i < 4; ++i)
        size |= uLongf(quint8(swf.at(4 + i))) << (8 * i);
    size -= 8;
    QByteArray body(qsizetype(size), Qt::Uninitialized);
    const QByteArray packed = swf.mid(8);
    if (uncompress(reinterpret_cast<Bytef *>(body.data()), &size,
                   reinterpret_cast<const Bytef *>(packed.constData()), uLong(packed.size()))
        != Z_OK)
        return QByteArray();
    return "FWS" + swf.mid(3, 5) + body.left(qsizetype(size));
}

quint16 frameRateRaw(const SwfFile &swf)
{
    const QByteArray &header = swf.header;
    return quint16(quint8(header.at(header.size() - 4)) | quint8(header.at(header.size() - 3)) << 8);
}

// The stream's timing as the file declares it.
struct StreamTiming
{
    int sampleRate = 0;
    int samplesPerFrame = 0; // per MP3 frame
    double framesPerSwfFrame = 0; // MP3 frames per SWF frame
};

StreamTiming timingOf(const SwfFile &swf)
{
    StreamTiming timing;
    for (const SwfTag &tag : swf.tags) {
        if (tag.code != SwfCode::SoundStreamHead2 || tag.body.size() < 2)
            continue;
        timing.sampleRate = 44100 >> (3 - ((quint8(tag.body.at(1)) >> 2) & 3));
        timing.samplesPerFrame = timing.sampleRate > 32000 ? 1152 : 576;
        timing.framesPerSwfFrame = (timing.sampleRate / (frameRateRaw(swf) / 256.0)) / timing.samplesPerFrame;
        break;
    }
    return timing;
}

// The MP3 bytes of all blocks after the stream head, in file order: what a
// player that reads the blocks as one stream hears.
QByteArray joinedMp3(const SwfFile &swf)
{
    QByteArray mp3;
    bool started = false;
    for (const SwfTag &tag : swf.tags) {
        started = started || tag.code == SwfCode::SoundStreamHead2;
        if (started && tag.code == SwfCode::SoundStreamBlock)
            mp3 += soundBlockOf(tag).mp3;
    }
    return mp3;
}

bool runningInCi()
{
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

struct Finished
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

} // namespace

class TestRealRecordings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void analysisThenRepair_data() { addFixtureRows(); }
    void analysisThenRepair();
    void blocksFollowTheFrameTiming_data() { addFixtureRows(); }
    void blocksFollowTheFrameTiming();
    void ffmpegReadsTheRepairedFile_data() { addFixtureRows(); }
    void ffmpegReadsTheRepairedFile();
    void ffmpegHearsTheSameSound_data() { addFixtureRows(); }
    void ffmpegHearsTheSameSound();

private:
    void addFixtureRows();
    // A writable copy of the fixture in the test's own folder.
    QString copyOf(const QString &fixture, const QString &name);
    bool haveFfmpeg() const { return !m_ffmpeg.isEmpty(); }
    Finished ffmpeg(const QStringList &arguments) const;

    QString m_ffmpeg;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestRealRecordings::initTestCase()
{
    installZlib();
    QVERIFY2(!QDir(fixtureFolder()).entryList({ "*.swf" }, QDir::Files).isEmpty(),
             qPrintable("no recordings in " + fixtureFolder()));
    m_ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    // CI installs ffmpeg; there a missing one is a broken set-up, not a skip.
    // Under Wine it is the build machine's Linux program, which a Windows
    // program cannot start.
    if (m_ffmpeg.isEmpty() && runningInCi() && !runningUnderWine())
        QFAIL("ffmpeg is not installed, and CI must run the checks that need it");
}

void TestRealRecordings::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestRealRecordings::addFixtureRows()
{
    QTest::addColumn<QString>("fixture");
    const QDir folder(fixtureFolder());
    for (const QString &name : folder.entryList({ "*.swf" }, QDir::Files, QDir::Name))
        QTest::newRow(qPrintable(name)) << QDir::toNativeSeparators(folder.filePath(name));
}

QString TestRealRecordings::copyOf(const QString &fixture, const QString &name)
{
    const QString path = QDir::toNativeSeparators(QDir(m_dir->path()).filePath(name));
    if (!writeFile(path, readFile(fixture)))
        return QString();
    return path;
}

Finished TestRealRecordings::ffmpeg(const QStringList &arguments) const
{
    QProcess process;
    process.start(m_ffmpeg, QStringList { "-nostdin", "-hide_banner" } + arguments);
    Finished finished;
    if (!process.waitForFinished(120000))
        return finished;
    finished.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    finished.out = process.readAllStandardOutput();
    finished.err = process.readAllStandardError();
    return finished;
}

void TestRealRecordings::analysisThenRepair()
{
    QFETCH(QString, fixture);
    const QString path = copyOf(fixture, "recording.swf");
    const QByteArray original = readFile(path);

    QCOMPARE(analyseFile(path), int(NotFixed));
    QCOMPARE(readFile(path), original);

    QCOMPARE(repairFile(path, Backup::None), int(Fixed));
    const QByteArray repaired = readFile(path);
    QVERIFY(repaired.startsWith("FWS"));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList { "recording.swf" });

    QCOMPARE(analyseFile(path), int(Fixed));
    QCOMPARE(repairFile(path, Backup::None), int(Fixed));
    QCOMPARE(readFile(path), repaired);
}

void TestRealRecordings::blocksFollowTheFrameTiming()
{
    QFETCH(QString, fixture);
    const QString path = copyOf(fixture, "recording.swf");
    const SwfFile input = readSwf(uncompressedForm(readFile(path)));
    QVERIFY(input.valid);
    QCOMPARE(repairFile(path, Backup::None), int(Fixed));
    const QByteArray repairedBytes = readFile(path);
    const SwfFile output = readSwf(repairedBytes);
    QVERIFY(output.valid);
    QCOMPARE(output.declaredLength, quint32(repairedBytes.size()));

    const StreamTiming timing = timingOf(input);
    QVERIFY(timing.sampleRate > 0);
    QList<Mp3Header> inputFrames;
    QVERIFY2(splitFrames(joinedMp3(input), inputFrames), "the fixture's MP3 stream is not whole frames");
    QVERIFY(!inputFrames.isEmpty());
    QCOMPARE(inputFrames.first().samples, timing.samplesPerFrame);

    // Everything but the sound blocks and the marker is copied unchanged: the
    // picture survives the repair.
    const auto otherTags = [](const SwfFile &swf) {
        QList<QPair<quint16, QByteArray>> tags;
        for (const SwfTag &tag : swf.tags) {
            if (tag.code != SwfCode::SoundStreamBlock && tag.code != SwfCode::SoundFixedMarker)
                tags.append({ tag.code, tag.body });
        }
        return tags;
    };
    QCOMPARE(otherTags(output), otherTags(input));

    // The recorder wrote its head before the first frame, so the blocks of
    // the first n frames hold floor(n * R) MP3 frames, as long as there are
    // any left.
    qint64 showFrames = 0;
    qint64 framesSoFar = 0;
    bool headSeen = false;
    for (qsizetype i = 0; i < output.tags.size(); ++i) {
        const SwfTag &tag = output.tags.at(i);
        headSeen = headSeen || tag.code == SwfCode::SoundStreamHead2;
        if (tag.code == SwfCode::ShowFrame) {
            QVERIFY2(headSeen, "a frame before the stream head: the premise of this check does not hold");
            ++showFrames;
            QVERIFY2(output.tags.at(i - 1).code == SwfCode::SoundStreamBlock,
                     qPrintable(QString("frame %1 has no block in front of it").arg(showFrames)));
        }
        if (tag.code != SwfCode::SoundStreamBlock)
            continue;
        const qint64 n = showFrames + 1;
        const SoundBlock block = soundBlockOf(tag);
        QList<Mp3Header> frames;
        QVERIFY2(splitFrames(block.mp3, frames), qPrintable(QString("block of frame %1 splits an MP3 frame").arg(n)));
        const qint64 first = framesSoFar;
        framesSoFar += frames.size();
        const qint64 due = qint64(std::floor(double(n) * timing.framesPerSwfFrame));
        QCOMPARE(framesSoFar, qMin(due, qint64(inputFrames.size())));
        QCOMPARE(block.sampleCount, quint16(frames.size() * timing.samplesPerFrame));
        // Samples from the block's first MP3 frame to the start of its SWF
        // frame, in exact arithmetic; the repair works in doubles and may be
        // one sample short.
        const quint16 rate = frameRateRaw(input);
        const qint64 exactSeek = ((n - 1) * timing.sampleRate * 256 - first * timing.samplesPerFrame * rate) / rate;
        QVERIFY2(qAbs(qint64(block.seekSamples) - exactSeek) <= 1,
                 qPrintable(QString("frame %1: SeekSamples %2, exactly %3").arg(n).arg(block.seekSamples)
                                    .arg(exactSeek)));
    }
    QVERIFY(showFrames > 0);

    // Not one byte of sound changed, moved or went missing before the end of
    // the last frame.
    const QByteArray kept = joinedMp3(output);
    QVERIFY(joinedMp3(input).startsWith(kept));
    QVERIFY(!kept.isEmpty());
}

void TestRealRecordings::ffmpegReadsTheRepairedFile()
{
    if (!haveFfmpeg())
        QSKIP(runningUnderWine() ? "ffmpeg is a Linux program here, which a Windows program under Wine cannot start"
                                 : "ffmpeg is not installed");
    QFETCH(QString, fixture);
    const QString path = copyOf(fixture, "recording.swf");
    QCOMPARE(repairFile(path, Backup::None), int(Fixed));

    const Finished check = ffmpeg({ "-v", "error", "-i", path, "-f", "null", "-" });
    QCOMPARE(check.exitCode, 0);
    QCOMPARE(QString::fromLocal8Bit(check.err), QString());
    QCOMPARE(QString::fromLocal8Bit(check.out), QString());
}

// ffmpeg's SWF reader takes the MP3 bytes of the stream's blocks as one
// continuous stream, ignoring where one block ends and the next begins and
// ignoring SampleCount and SeekSamples, and lets its MP3 parser find the
// frames. So it hears the damaged file correctly, and its decoding of the
// damaged file is the reference for the repaired one.
//
// The repair keeps every MP3 frame, in order, up to the last whole MP3 frame
// that starts before the end of the last SWF frame (floor(frames * R) frames
// in all) and drops the rest. An MP3 frame's decoded samples depend only on
// that frame and the ones before it (the bit reservoir and the overlap of
// the transform reach backwards only), so the repaired file decodes to
// exactly that many frames' worth of samples, and they must equal the start
// of the damaged file's decoding sample for sample. What the damaged file
// holds beyond that lies after the last SWF frame and is not compared.
//
// ffmpeg drops the tail of compressed files, so a compressed input is
// decoded through its uncompressed form.
void TestRealRecordings::ffmpegHearsTheSameSound()
{
    if (!haveFfmpeg())
        QSKIP(runningUnderWine() ? "ffmpeg is a Linux program here, which a Windows program under Wine cannot start"
                                 : "ffmpeg is not installed");
    QFETCH(QString, fixture);
    const QString reference = QDir::toNativeSeparators(QDir(m_dir->path()).filePath("reference.swf"));
    const QByteArray inputBytes = uncompressedForm(readFile(fixture));
    QVERIFY(writeFile(reference, inputBytes));
    const QString path = copyOf(fixture, "recording.swf");
    QCOMPARE(repairFile(path, Backup::None), int(Fixed));

    const SwfFile input = readSwf(inputBytes);
    const StreamTiming timing = timingOf(input);
    QList<Mp3Header> inputFrames;
    QVERIFY(splitFrames(joinedMp3(input), inputFrames));
    QVERIFY(!inputFrames.isEmpty());
    qint64 swfFrames = 0;
    for (const SwfTag &tag : input.tags)
        swfFrames += tag.code == SwfCode::ShowFrame ? 1 : 0;
    const qint64 keptFrames =
            qMin(qint64(std::floor(double(swfFrames) * timing.framesPerSwfFrame)), qint64(inputFrames.size()));
    const qint64 bytesPerSample = 2 * inputFrames.first().channels;

    const QStringList decode { "-v", "error", "-vn", "-f", "s16le", "-" };
    const Finished damaged = ffmpeg(QStringList { "-i", reference } + decode);
    const Finished repaired = ffmpeg(QStringList { "-i", path } + decode);
    QCOMPARE(damaged.exitCode, 0);
    QCOMPARE(repaired.exitCode, 0);
    QCOMPARE(QString::fromLocal8Bit(repaired.err), QString());

    QCOMPARE(repaired.out.size() / bytesPerSample, keptFrames * timing.samplesPerFrame);
    QVERIFY(damaged.out.size() >= repaired.out.size());
    const qsizetype differsAt = std::mismatch(repaired.out.cbegin(), repaired.out.cend(), damaged.out.cbegin()).first
            - repaired.out.cbegin();
    QVERIFY2(differsAt == repaired.out.size(),
             qPrintable(QString("the sound differs from sample %1 on").arg(differsAt / bytesPerSample)));
    // The repaired sound reaches to within one MP3 frame of the end of the
    // last SWF frame, unless the recording ran out of sound before that.
    const double swfFrameEnd = swfFrames * timing.sampleRate / (frameRateRaw(input) / 256.0);
    if (keptFrames < inputFrames.size())
        QVERIFY(double(keptFrames * timing.samplesPerFrame) > swfFrameEnd - timing.samplesPerFrame);
}

QTEST_GUILESS_MAIN(TestRealRecordings)
#include "tst_realrecordings.moc"
