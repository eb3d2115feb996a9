// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/filelock.h"
#include "repair/fixresult.h"
#include "repair/fixswfsound.h"
#include "repair/repairfile.h"
#include "support/attributeflags.h"
#include "support/mp3builder.h"
#include "support/otheruser.h"
#include "support/recordings.h"
#include "support/renameover.h"
#include "support/scriptedoverwrite.h"
#include "support/sharedfolder.h"
#include "support/smalldisk.h"
#include "support/snapshot.h"
#include "support/swfbuilder.h"
#include "support/swftags.h"
#include "support/verdictcases.h"
#include "support/windowshold.h"
#include "swfparse/compressors.h"
#include "swfparse/filesource.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <optional>

#include <zlib.h>

#ifdef Q_OS_LINUX
#include <linux/fs.h>
#endif
#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_LINUX
// How many descriptors of this process lead to files in folder that have
// been deleted or replaced since they were opened.
int openFilesNowDeleted(const QString &folder)
{
    int count = 0;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString &name : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[4096];
        const QByteArray link = QFile::encodeName(descriptors.filePath(name));
        const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
        if (length <= 0)
            continue;
        const QString path = QFile::decodeName(QByteArray(target, int(length)));
        if (path.startsWith(folder) && path.endsWith(QLatin1String(" (deleted)")))
            ++count;
    }
    return count;
}
#endif

// A repair during which another program changes the file, as the rewrite
// copies its first frame: after the sound was read, before the copy
// replaces the file.
class RepairWhileChanged : public CFixSWFSound
{
public:
    RepairWhileChanged(QString path, QString change)
        : m_path(std::move(path))
        , m_change(std::move(change))
    {
    }

    bool OnTag(quint16 code, quint32 length) override
    {
        if (code == SwfCode::ShowFrame && !m_changed) {
            m_changed = true;
            change();
        }
        return CFixSWFSound::OnTag(code, length);
    }

    // What the file holds after the other program's change.
    QByteArray m_left;

private:
    void change()
    {
        QFile file(m_path);
        if (m_change == QLatin1String("replaced")) {
            const QString other = m_path + QStringLiteral(".other");
            writeFile(other, damagedRecording("04.2.2").end().bytes());
            // Not QFile::rename: this replaces the file in one step.
            renameOver(other, m_path);
        } else if (m_change == QLatin1String("truncated")) {
            file.resize(file.size() - 10);
        } else if (m_change == QLatin1String("appended")) {
            file.open(QIODevice::Append);
            file.write("more");
            file.close();
        }
        m_left = readFile(m_path);
    }

    const QString m_path;
    const QString m_change;
    bool m_changed = false;
};

// A repair whose rewrite spoils one thing it writes, as a bug would: the
// check of the copy must catch it before the copy replaces the file.
class CorruptingRepair : public CFixSWFSound
{
public:
    explicit CorruptingRepair(QString fault)
        : m_fault(std::move(fault))
    {
    }

    bool OnTag(quint16 code, quint32 length) override
    {
        // Every tag is written in the long form: six bytes of header.
        const qint64 start = Output().Tell();
        const bool goOn = CFixSWFSound::OnTag(code, length);
        if (m_fault == QLatin1String("a byte of a video tag") && code == SwfCode::VideoFrame)
            spoil(start + 6 + 2);
        // The next tag is written over it.
        if (m_fault == QLatin1String("a video tag lost") && code == SwfCode::VideoFrame)
            Output().Seek(start);
        // The block of frame 2 was written right before its ShowFrame:
        // header, SampleCount, SeekSamples, then three MP3 frames.
        if (code == SwfCode::ShowFrame && GetFrame() == 2) {
            if (m_fault == QLatin1String("an MP3 byte"))
                spoil(start + 6 + 4 + 417 + 100);
            if (m_fault == QLatin1String("a SampleCount"))
                spoil(start + 6);
            if (m_fault == QLatin1String("a SeekSamples"))
                spoil(start + 6 + 2);
        }
        return goOn;
    }

private:
    // None of the bytes spoiled is 0xEE in the file as it should be.
    void spoil(qint64 position)
    {
        const char byte = char(0xEE);
        Output().WriteAt(position, &byte, 1);
    }

    const QString m_fault;
};

// An ID3v2 size: seven bits a byte, most significant first.
QByteArray syncSafe(int size)
{
    QByteArray bytes(4, '\0');
    for (int i = 3; i >= 0; --i, size >>= 7)
        bytes[i] = char(size & 0x7F);
    return bytes;
}

// A recorder video of showFrames SWF frames at 15 fps whose MP3 data is
// dealt into its blocks at places that are no frame boundaries, each frame's
// share in blocks of at most piece bytes.
SwfBuilder recordingCarrying(const QByteArray &mp3, int showFrames, int piece)
{
    SwfBuilder swf;
    swf.frameRate(15).recorderInfo("04.2.1").soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100);
    const qsizetype cut = mp3.size() / showFrames + 29;
    for (int frame = 0; frame < showFrames; ++frame) {
        const QByteArray share = frame + 1 < showFrames ? mp3.mid(frame * cut, cut) : mp3.mid(frame * cut);
        for (qsizetype at = 0; at < share.size(); at += piece)
            swf.soundBlock(share.mid(at, piece));
        swf.showFrame();
    }
    return swf.end();
}

// zlib's work, counted as the library asks for it.
qint64 bytesInflated = 0;
int inflationsBegun = 0;

int countingInflateInit(z_stream *stream, const char *version, int streamSize)
{
    ++inflationsBegun;
    return inflateInit_(stream, version, streamSize);
}

int countingInflate(z_stream *stream, int flush)
{
    const uInt room = stream->avail_out;
    const int result = inflate(stream, flush);
    bytesInflated += room - stream->avail_out;
    return result;
}

// A recorder video of showFrames frames at 15 fps, each with a video tag of
// 20,000 bytes that do not compress, its sound dealt into the blocks a little
// ahead of the picture.
SwfBuilder longRecording(int showFrames)
{
    // 44100 Hz at 15 fps: 2,940 samples per SWF frame, 1,152 per MP3 frame.
    const QByteArray mp3 = mp3Frames(0, showFrames * 2940 / 1152);
    SwfBuilder swf;
    swf.frameRate(15).recorderInfo("04.2.1").soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100);
    const qsizetype cut = mp3.size() / showFrames + 29;
    for (int frame = 0; frame < showFrames; ++frame) {
        swf.tag(SwfCode::VideoFrame, noise(20000, quint32(frame + 1)));
        swf.soundBlock(frame + 1 < showFrames ? mp3.mid(frame * cut, cut) : mp3.mid(frame * cut));
        swf.showFrame();
    }
    return swf.end();
}

} // namespace

class TestFixFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void analysisAndRepair_data();
    void analysisAndRepair();
    void repairWritesMarkedFile();
    void backups_data();
    void backups();
    void compressedOriginalIsBackedUpAsItWas();
    void secondRepairFindsTheMarker();
    void faultsLeaveTheFileAlone_data();
    void faultsLeaveTheFileAlone();
    void spoiledCopyIsCaught_data();
    void spoiledCopyIsCaught();
    void soundThatWouldBeLost_data();
    void soundThatWouldBeLost();
    void compressedRecordingInflatedOncePerPass_data();
    void compressedRecordingInflatedOncePerPass();
    void repairReadsEachFileOnce_data();
    void repairReadsEachFileOnce();
    void wholeFileDecidesAfterTheRewriteBegan_data();
    void wholeFileDecidesAfterTheRewriteBegan();
    void oneReadingWritesTheSameCopy_data();
    void oneReadingWritesTheSameCopy();
    void fullDiskDuringSave_data();
    void fullDiskDuringSave();
    void backupNameTakenByAnotherKind_data();
    void backupNameTakenByAnotherKind();
    void fileInUseIsLeftAlone();
    void fileChangedDuringTheRepair_data();
    void fileChangedDuringTheRepair();
    void fifoIsNoRecording_data();
    void fifoIsNoRecording();
    void filesThatMayNotBeReplaced_data();
    void filesThatMayNotBeReplaced();

private:
    QString pathFor(const QString &name) const { return QDir(m_dir->path()).filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::optional<ScriptedOverwrite> m_overwrite;
};

void TestFixFile::initTestCase()
{
    installZlib();
}

void TestFixFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_overwrite.emplace();
}

void TestFixFile::cleanup()
{
    m_overwrite.reset();
}

void TestFixFile::analysisAndRepair_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("swf");
    QTest::addColumn<int>("analysed");
    QTest::addColumn<int>("repaired");

    for (const VerdictCase &verdict : verdictCases())
        QTest::newRow(verdict.row) << verdict.name << verdict.swf << int(verdict.analysed) << int(verdict.repaired);
}

void TestFixFile::analysisAndRepair()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, swf);
    QFETCH(int, analysed);
    QFETCH(int, repaired);

    const QString path = QDir::toNativeSeparators(pathFor(name));
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QVERIFY(writeFile(path, swf));
    const auto before = snapshot(QFileInfo(path).path());

    QCOMPARE(analyseFile(path), analysed);
    QCOMPARE(snapshot(QFileInfo(path).path()), before);

    QCOMPARE(repairFile(path, Backup::Create, m_overwrite->question()), repaired);
    const auto after = snapshot(QFileInfo(path).path());
    if (repaired == Fixed && analysed != Fixed) {
        QVERIFY(readFile(path) != swf);
        QCOMPARE(after.value(QFileInfo(path).completeBaseName() + "_bk.swf"), swf);
        QCOMPARE(after.size(), before.size() + 1);
    } else {
        QCOMPARE(after, before);
    }
    QVERIFY(m_overwrite->questions().isEmpty());
}

void TestFixFile::repairWritesMarkedFile()
{
    const QString path = pathFor("demo.swf");
    QVERIFY(writeFile(path, recordingNeedingRepair()));
    QCOMPARE(repairFile(path, Backup::None, m_overwrite->question()), int(Fixed));

    const SwfFile written = readSwf(readFile(path));
    QVERIFY(written.valid);
    QCOMPARE(written.declaredLength, quint32(readFile(path).size()));
    QCOMPARE(written.tags.at(0).code, quint16(706));
    QCOMPARE(written.tags.at(1).code, quint16(700));
    QCOMPARE(snapshot(m_dir->path()).keys(), QStringList { "demo.swf" });
}

void TestFixFile::backups_data()
{
    QTest::addColumn<bool>("createBackup");
    QTest::addColumn<bool>("backupExists");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("asked");

    QTest::newRow("backup made") << true << false << false << int(Fixed) << false;
    QTest::newRow("no backup wanted") << false << false << false << int(Fixed) << false;
    QTest::newRow("no backup wanted, old one kept") << false << true << false << int(Fixed) << false;
    QTest::newRow("existing backup, replace") << true << true << true << int(Fixed) << true;
    QTest::newRow("existing backup, keep") << true << true << false << int(BackupFailed) << true;
}

void TestFixFile::backups()
{
    QFETCH(bool, createBackup);
    QFETCH(bool, backupExists);
    QFETCH(bool, answer);
    QFETCH(int, result);
    QFETCH(bool, asked);

    const QString path = pathFor("Demo.SWF");
    const QString backup = pathFor("Demo_bk.swf");
    const QByteArray original = recordingNeedingRepair();
    QVERIFY(writeFile(path, original));
    if (backupExists)
        QVERIFY(writeFile(backup, "an older backup"));
    m_overwrite->setAnswer(answer);

    QCOMPARE(repairFile(path, backupWhen(createBackup), m_overwrite->question()), result);

    QCOMPARE(m_overwrite->questions(), asked ? QStringList { backup } : QStringList());
    const bool repaired = result == Fixed;
    QCOMPARE(readFile(path) == original, !repaired);
    const bool replaced = createBackup && (!backupExists || answer);
    if (replaced)
        QCOMPARE(readFile(backup), original);
    else if (backupExists)
        QCOMPARE(readFile(backup), QByteArray("an older backup"));
    else
        QVERIFY(!QFile::exists(backup));
    QCOMPARE(snapshot(m_dir->path()).size(), (backupExists || replaced) ? 2 : 1);
}

void TestFixFile::compressedOriginalIsBackedUpAsItWas()
{
    const QString path = pathFor("packed.swf");
    const QByteArray original = damagedRecording().end().compressed();
    QVERIFY(writeFile(path, original));

    QCOMPARE(repairFile(path, Backup::Create, m_overwrite->question()), int(Fixed));
    QCOMPARE(readFile(pathFor("packed_bk.swf")), original);
    QVERIFY(readFile(path).startsWith("FWS"));
}

void TestFixFile::secondRepairFindsTheMarker()
{
    const QString path = pathFor("demo.swf");
    QVERIFY(writeFile(path, recordingNeedingRepair()));
    QCOMPARE(repairFile(path, Backup::Create, m_overwrite->question()), int(Fixed));
    const auto afterFirst = snapshot(m_dir->path());

    QCOMPARE(repairFile(path, Backup::Create, m_overwrite->question()), int(Fixed));
    QCOMPARE(analyseFile(path), int(Fixed));
    QCOMPARE(snapshot(m_dir->path()), afterFirst);
    QVERIFY(m_overwrite->questions().isEmpty());
}

void TestFixFile::faultsLeaveTheFileAlone_data()
{
    QTest::addColumn<QByteArray>("swf");
    QTest::addColumn<int>("analysed");
    QTest::addColumn<int>("repaired");

    const QByteArray damaged = recordingNeedingRepair();
    QTest::newRow("empty file") << QByteArray() << int(NotCapturonVideo) << int(NotCapturonVideo);
    QTest::newRow("shorter than a header") << damaged.left(10) << int(NotCapturonVideo) << int(NotCapturonVideo);
    // Analysis sees the start and judges it; the repair cannot see the whole
    // stream and must not cut it.
    QTest::newRow("cut inside the sound") << damaged.left(damaged.size() - 700) << int(NotFixed) << int(FixFailed);
    QTest::newRow("no End tag") << damaged.left(damaged.size() - 2) << int(NotFixed) << int(FixFailed);
    QTest::newRow("block longer than the file")
            << damagedRecording().truncatedTag(19, 0x7FFFFFFF, "abcd").bytes() << int(NotFixed) << int(FixFailed);
    // Compressed, the data's real end is known only once the stream is
    // checked to its end, after the End tag's body seemed whole.
    const SwfBuilder endPastTheData = damagedRecording().raw(hex("3F 00 32 00 00 00"));
    QTest::newRow("compressed, End tag's body past the data's end")
            << SwfBuilder(endPastTheData).declaredLength(quint32(endPastTheData.bytes().size() + 50)).compressed()
            << int(NotFixed) << int(FixFailed);
    // A frame rate of 0 would give every block no frames: all sound lost.
    QTest::newRow("frame rate 0") << damagedRecording().frameRateRaw(0).end().bytes() << int(NotFixed)
                                  << int(FixFailed);
    QTest::newRow("no frame after the head") << SwfBuilder()
                                                        .recorderInfo("04.2.1")
                                                        .showFrame()
                                                        .soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100)
                                                        .soundBlock(mp3Frames(0, 4))
                                                        .end()
                                                        .bytes()
                                             << int(NotFixed) << int(FixFailed);
}

void TestFixFile::faultsLeaveTheFileAlone()
{
    QFETCH(QByteArray, swf);
    QFETCH(int, analysed);
    QFETCH(int, repaired);

    const QString path = pathFor("broken.swf");
    QVERIFY(writeFile(path, swf));
    const auto before = snapshot(m_dir->path());

    QCOMPARE(analyseFile(path), analysed);
    QCOMPARE(judgeRepair(path).result, repaired);
    QCOMPARE(repairFile(path, Backup::None, m_overwrite->question()), repaired);
    QCOMPARE(snapshot(m_dir->path()), before);
}

void TestFixFile::spoiledCopyIsCaught_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("problem"); // empty: the copy checks out
    // 200 frames with about 210 KiB of sound: the check compares it in whole
    // pieces by the scan's digests, not byte by byte with the original.
    QTest::addColumn<int>("showFrames"); // 0: one frame of video

    QTest::newRow("nothing spoiled") << ""
                                     << "" << 0;
    QTest::newRow("nothing spoiled, long") << ""
                                           << "" << 200;
    QTest::newRow("an MP3 byte, long") << "an MP3 byte"
                                       << "the MP3 data of frame 2 differs from the original's" << 200;
    QTest::newRow("a byte of a video tag") << "a byte of a video tag"
                                           << "its tags besides the sound differ from the original's" << 0;
    QTest::newRow("a video tag lost") << "a video tag lost"
                                      << "it has 6 tags besides the sound where the original has 7" << 0;
    QTest::newRow("an MP3 byte") << "an MP3 byte"
                                 << "the MP3 data of frame 2 differs from the original's" << 0;
    QTest::newRow("a SampleCount") << "a SampleCount"
                                   << "the sound block of frame 2 has a SampleCount of 3566 for 3 frames" << 0;
    QTest::newRow("a SeekSamples") << "a SeekSamples"
                                   << "the sound block of frame 2 has a SeekSamples of 750 where the timing gives 636"
                                   << 0;
}

// The copy is read back from its file and set against the scan of the
// original; a copy that differs anywhere it should not leaves the original
// as it was, and nothing else behind.
void TestFixFile::spoiledCopyIsCaught()
{
    QFETCH(QString, fault);
    QFETCH(QString, problem);
    QFETCH(int, showFrames);

    const QByteArray original = showFrames > 0
            ? longRecording(showFrames).bytes()
            : damagedRecording().tag(SwfCode::VideoFrame, "a frame of the picture").end().bytes();
    const QString path = pathFor("lecture.swf");
    QVERIFY(writeFile(path, original));
    const auto before = snapshot(m_dir->path());

    CorruptingRepair repair(fault);
    const FixResult result = repair.FixFile(path, Backup::None, FixMode::Repair);
    if (problem.isEmpty()) {
        QCOMPARE(result, Fixed);
        QVERIFY(repair.Outcome().verified);
        return;
    }
    QCOMPARE(result, FixFailed);
    QCOMPARE(repair.Outcome().reason, "the repaired file did not check out: " + problem);
    QVERIFY(!repair.Outcome().verified);
    QVERIFY(!repair.Outcome().rewritten);
    QCOMPARE(snapshot(m_dir->path()), before);
}

void TestFixFile::soundThatWouldBeLost_data()
{
    QTest::addColumn<QByteArray>("mp3");
    QTest::addColumn<int>("showFrames");
    QTest::addColumn<QString>("reason"); // empty: repaired

    // At 15 fps and 44100 Hz, 3 SWF frames take 7 MP3 frames, 10 take 25.
    const QByteArray zeros(2000, '\0');
    const QByteArray id3 = QByteArray("ID3\x03\0\0\0\0\0\x0A", 10) + QByteArray(10, '\0');
    const Mp3Format freeFormat { hex("FFFB0064"), 417 };
    QTest::newRow("free-format frames")
            << mp3Frames(0, 8, freeFormat) << 10
            << "the sound stops being MP3 frames at byte 0 of 3,336; 3,336 bytes of sound would be lost";
    QTest::newRow("zero bytes in front")
            << zeros.left(215) + mp3Frames(0, 8) << 10
            << "the sound stops being MP3 frames at byte 0 of 3,551; 0.2 s of sound would be lost";
    // Its header reads as one frame of 157 bytes, with no sync word.
    QTest::newRow("an ID3v2 tag in front")
            << id3 + mp3Frames(0, 8) << 10
            << "the sound stops being MP3 frames at byte 0 of 3,356 and starts again at byte 20; 0.2 s of sound "
               "would be lost";
    // The tag's header and its text read as frames without a sync word; the
    // real frames behind them would be cut at wrong places or dropped.
    for (const int tagSize : { 20, 400, 1562 }) {
        for (const int frames : { 1, 2, 3 }) {
            const QByteArray body
                    = QByteArray("TIT2\0\0\0\x0A\0\0\0lecture 1 layer III").leftJustified(tagSize - 10, '\0');
            const QByteArray tag = QByteArray("ID3\x04\0\0", 6) + syncSafe(tagSize - 10) + body;
            const int bytes = 417 * frames;
            QTest::addRow("an ID3v2 tag of %d bytes in front of %d frames", tagSize, frames)
                    << tag + mp3Frames(0, frames) << 10
                    << QStringLiteral("the sound stops being MP3 frames at byte 0 of %1 and starts again at byte %2; "
                                      "%3 bytes of sound, %4 whole MP3 frame%5 of 417 bytes would be lost")
                               .arg(QLocale(QLocale::English).toString(tagSize + bytes),
                                    QLocale(QLocale::English).toString(tagSize),
                                    QLocale(QLocale::English).toString(bytes))
                               .arg(frames)
                               .arg(frames == 1 ? "" : "s");
        }
    }
    // Text inside the stream reads as a frame of 314 bytes without a sync word.
    QTest::newRow("text inside the stream")
            << mp3Frames(0, 5) + QByteArray("lecture notes ").repeated(22).left(300) + mp3Frames(5, 5) << 10
            << "the sound stops being MP3 frames at byte 2,085 of 4,470 and starts again at byte 2,385; 0.1 s of "
               "sound would be lost";
    // Fewer bytes than a frame are left after the frames, but real frames
    // stand behind the zeros that ended the cut.
    QTest::newRow("frames behind a short gap")
            << mp3Frames(0, 10) + zeros.left(100) + mp3Frames(10, 2) << 10
            << "the sound stops being MP3 frames at byte 4,170 of 5,104 and starts again at byte 4,270; 834 bytes "
               "of sound, 2 whole MP3 frames of 417 bytes would be lost";
    // Tags at the end hold no sound, and no frame is cut from them.
    QTest::newRow("an ID3v1 tag at the end")
            << mp3Frames(0, 8) + QByteArray("TAGlecture 1").leftJustified(128, '\0') << 10 << "";
    QTest::newRow("an APEv2 tag at the end") << mp3Frames(0, 8) + QByteArray("\x07\0\0\0\0\0\0\0Title\0lecture", 21)
                    + QByteArray("APETAGEX\xD0\x07\0\0\x35\0\0\0\x01\0\0\0", 20).leftJustified(32, '\0')
                                             << 10 << "";
    QTest::newRow("junk after 10 frames")
            << mp3Frames(0, 10) + zeros + mp3Frames(10, 10) << 10
            << "the sound stops being MP3 frames at byte 4,170 of 10,340; 0.4 s of sound would be lost";
    // Without a header among the bytes left, their rate is the first frame's.
    // Under a tenth of a second the loss is told in bytes and frames.
    QTest::newRow("1,442 bytes left after the last frame")
            << mp3Frames(0, 10) + zeros.left(1442) << 10
            << "the sound stops being MP3 frames at byte 4,170 of 5,612; 1,442 bytes of sound, 3 whole MP3 frames "
               "of 417 bytes would be lost";
    QTest::newRow("junk right after the frames the picture takes")
            << mp3Frames(0, 7) + zeros + zeros.left(100) << 3
            << "the sound stops being MP3 frames at byte 2,919 of 5,019; 0.1 s of sound would be lost";
    QTest::newRow("no frame for the picture to take")
            << mp3Frames(0, 8) << 0 << "no frame of the file would get any of its sound";
    // No longer than one frame: a last frame cut short, never playable.
    QTest::newRow("1,441 bytes left after the last frame") << mp3Frames(0, 10) + zeros.left(1441) << 10 << "";
    QTest::newRow("cut inside its last frame") << mp3Frames(0, 8).chopped(100) << 10 << "";
    // The picture takes 7 of 30 frames; the rest has no frame to play in.
    QTest::newRow("longer than the picture") << mp3Frames(0, 30) + zeros << 3 << "";
}

// A repair that would write fewer MP3 bytes than the file carries, other
// than a cut-short last frame or a tail beyond the picture, is refused
// before anything is written, and says where the sound stops and how much
// would be lost. Files read from the disk and compressed files (inflated as
// they are read) alike, and however the frames are split into blocks.
void TestFixFile::soundThatWouldBeLost()
{
    QFETCH(QByteArray, mp3);
    QFETCH(int, showFrames);
    QFETCH(QString, reason);

    // Blocks of 3 bytes split every frame header between two of them.
    QList<QByteArray> files;
    for (const int piece : { 1 << 20, 3 }) {
        const SwfBuilder swf = showFrames > 0 ? recordingCarrying(mp3, showFrames, piece)
                                              : SwfBuilder()
                                                        .recorderInfo("04.2.1")
                                                        .showFrame()
                                                        .soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100)
                                                        .soundBlock(mp3)
                                                        .end();
        files << swf.bytes() << swf.compressed();
    }
    for (const QByteArray &bytes : files) {
        const QString path = pathFor("lecture.swf");
        QVERIFY(writeFile(path, bytes));
        const auto before = snapshot(m_dir->path());

        QCOMPARE(analyseFile(path), int(NotFixed));
        // Judged ahead of a repair, in the repair's words, touching nothing.
        const FixOutcome judged = judgeRepair(path);
        QCOMPARE(judged.result, reason.isEmpty() ? NotFixed : FixFailed);
        QCOMPARE(judged.reason, reason);
        QCOMPARE(snapshot(m_dir->path()), before);
        CFixSWFSound fix;
        const FixResult result = fix.FixFile(path, Backup::Create, FixMode::Repair, m_overwrite->question());
        QCOMPARE(fix.Outcome().reason, reason);
        if (reason.isEmpty()) {
            QCOMPARE(result, Fixed);
            QVERIFY(fix.Outcome().rewritten);
        } else {
            QCOMPARE(result, FixFailed);
            QCOMPARE(snapshot(m_dir->path()), before);
        }
        QFile::remove(path);
        QFile::remove(pathFor("lecture_bk.swf"));
    }
}

void TestFixFile::compressedRecordingInflatedOncePerPass_data()
{
    QTest::addColumn<int>("showFrames");
    QTest::addColumn<bool>("repair");
    QTest::addColumn<int>("passes");

    // The analysis that measures the drift reads the file once; a repair
    // reads it for its scan, for its rewrite (the new blocks' sound taken
    // from the blocks the rewrite passes) and for the check of its copy.
    for (const int frames : { 40, 320 }) {
        const QByteArray size = QByteArray::number(frames * 20 / 1000) + " MB";
        QTest::newRow("analysis with the drift, " + size) << frames << false << 1;
        QTest::newRow("repair, " + size) << frames << true << 3;
    }
}

// However large a compressed recording, each pass over it inflates it once:
// going back for its sound or to its start never inflates the stream again
// from its beginning for each piece.
void TestFixFile::compressedRecordingInflatedOncePerPass()
{
    QFETCH(int, showFrames);
    QFETCH(bool, repair);
    QFETCH(int, passes);

    const SwfBuilder swf = longRecording(showFrames);
    const qint64 inflated = swf.bytes().size() - 8;
    const QString path = pathFor("lesson.swf");
    QVERIFY(writeFile(path, swf.compressed()));
    SWFParse::SetCompressors(
            { &uncompress, &compress2, &countingInflateInit, &countingInflate, &inflateEnd, &inflateCopy });
    const auto reinstall = qScopeGuard([] { installZlib(); });
    bytesInflated = 0;
    inflationsBegun = 0;

    const FixOutcome outcome = repair ? fixFile(path, { FixMode::Repair, Backup::None, {}, {} })
                                      : fixFile(path, { FixMode::Analyse, Backup::Create, {}, {}, DriftScan::Measure });
    QCOMPARE(outcome.result, repair ? Fixed : NotFixed);
    QVERIFY(outcome.drift.measured);
    QCOMPARE(outcome.verified, repair);
    // At most: what a pass finds still held from the one before is not
    // inflated again. A few KiB more for the look at the sound's first
    // header.
    QVERIFY2(bytesInflated <= passes * inflated + (64 << 10),
             qPrintable(QStringLiteral("%1 bytes inflated for %2 passes over %3")
                                .arg(bytesInflated)
                                .arg(passes)
                                .arg(inflated)));
    // One inflation begun per pass, and one for that look: never one per
    // piece of sound.
    QVERIFY2(inflationsBegun <= passes + 1, qPrintable(QString::number(inflationsBegun)));
}

void TestFixFile::repairReadsEachFileOnce_data()
{
    QTest::addColumn<int>("videoTagBytes");
    QTest::addColumn<int>("videoTags");
    QTest::addColumn<double>("passes");

    // The scan and the rewrite read the original together, once, the
    // rewrite taking the bytes the scan has just read and the new blocks'
    // sound from what the two hold; the check reads the copy once, comparing
    // its sound with the scan's digests of the original's. Small tags, whose
    // headers lie a few hundred bytes apart, are read whole by the scan.
    // The sound is a twentieth of the first file, a fifth of the second.
    QTest::newRow("a 20,000-byte video tag a frame") << 20000 << 1 << 2.1;
    QTest::newRow("four 1 KiB video tags a frame") << 1024 << 4 << 2.1;
    QTest::newRow("forty 100-byte video tags a frame") << 100 << 40 << 2.1;
}

// What a repair reads, counted: a change that reads the original's sound
// again, or a file in small pieces more than once, shows here as bytes, and
// one that reads in small pieces as reads.
void TestFixFile::repairReadsEachFileOnce()
{
    QFETCH(int, videoTagBytes);
    QFETCH(int, videoTags);
    QFETCH(double, passes);

    // 44100 Hz at 15 fps: 2,940 samples per SWF frame, 1,152 per MP3 frame.
    constexpr int showFrames = 1000;
    const QByteArray mp3 = mp3Frames(0, showFrames * 2940 / 1152);
    SwfBuilder swf;
    swf.frameRate(15).recorderInfo("04.2.1").soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100);
    const qsizetype cut = mp3.size() / showFrames + 29;
    for (int frame = 0; frame < showFrames; ++frame) {
        for (int part = 0; part < videoTags; ++part)
            swf.tag(SwfCode::VideoFrame, noise(videoTagBytes, quint32(frame * 100 + part + 1)));
        swf.soundBlock(frame + 1 < showFrames ? mp3.mid(frame * cut, cut) : mp3.mid(frame * cut));
        swf.showFrame();
    }
    const qint64 size = swf.end().bytes().size();
    const QString path = pathFor("lesson.swf");
    QVERIFY(writeFile(path, swf.bytes()));

    const qint64 before = SWFParse::CFileSource::BytesReadFromFiles();
    const qint64 readsBefore = SWFParse::CFileSource::ReadsFromFiles();
    const FixOutcome outcome = fixFile(path, { FixMode::Repair, Backup::None, {}, {} });
    const qint64 read = SWFParse::CFileSource::BytesReadFromFiles() - before;
    const qint64 reads = SWFParse::CFileSource::ReadsFromFiles() - readsBefore;
    QCOMPARE(outcome.result, Fixed);
    QVERIFY(outcome.verified);
    QVERIFY2(double(read) <= passes * double(size),
             qPrintable(QStringLiteral("%1 bytes read for a file of %2 (%3x)")
                                .arg(read)
                                .arg(size)
                                .arg(double(read) / double(size), 0, 'f', 2)));
    // And in large pieces: a pass that takes each tag body apart from the
    // tags around it reads the file a tag at a time, with a system call
    // or two for every tag, however few bytes it reads.
    constexpr qint64 largePiece = qint64(256) << 10;
    const qint64 largeReads = qint64(passes * double(size) / double(largePiece)) + 32;
    QVERIFY2(reads <= largeReads,
             qPrintable(QStringLiteral("%1 reads for a file of %2 bytes, at most %3 expected")
                                .arg(reads)
                                .arg(size)
                                .arg(largeReads)));
}

namespace {

// A recording whose first frames need a repair, of frames frames with
// videoTags small video tags each and its sound in step with the picture;
// then whatever tail adds, and the End tag.
QByteArray longRecording(int frames, int videoTags, const std::function<void(SwfBuilder &)> &tail = {})
{
    const QByteArray mp3 = mp3Frames(0, frames * 2940 / 1152);
    SwfBuilder swf;
    swf.frameRate(15).recorderInfo("04.2.1").soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100);
    const qsizetype cut = mp3.size() / frames + 29;
    for (int frame = 0; frame < frames; ++frame) {
        for (int part = 0; part < videoTags; ++part)
            swf.tag(SwfCode::VideoFrame, noise(300, quint32(frame * 100 + part + 1)));
        swf.soundBlock(frame + 1 < frames ? mp3.mid(frame * cut, cut) : mp3.mid(frame * cut));
        swf.showFrame();
    }
    if (tail)
        tail(swf);
    return swf.end().bytes();
}

} // namespace

void TestFixFile::wholeFileDecidesAfterTheRewriteBegan_data()
{
    QTest::addColumn<QByteArray>("swf");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("reason");

    // Each looks in need of a repair through its first frames, which is
    // when the rewrite starts beside the scan; what comes later says no.
    QTest::newRow("a marker after the second frame")
            << longRecording(200, 4, [](SwfBuilder &swf) { swf.soundFixedMarker().showFrame(); }) << int(Fixed)
            << QString();
    QTest::newRow("a head that is not MP3 after the second frame") << longRecording(200, 4, [](SwfBuilder &swf) {
        swf.soundHead2(SwfBuilder::Adpcm, SwfBuilder::Rate44100).showFrame();
    }) << int(NoMP3Data) << QString();
    QTest::newRow("sound that would be lost") << longRecording(200, 4, [](SwfBuilder &swf) {
        swf.soundBlock(QByteArray(3000, '\0')).soundBlock(mp3Frames(0, 40)).showFrame();
    }) << int(FixFailed) << QStringLiteral("would be lost");
    QByteArray cut = longRecording(200, 4);
    cut.chop(700);
    QTest::newRow("a file cut short") << cut << int(FixFailed) << QStringLiteral("ends before its End tag");
}

// The rewrite beside the scan writes its copy before the whole file is
// known: where the rest of the file says no, the outcome is the one a scan
// of the whole file gives before anything is written, and neither the copy
// nor the backup made for it is left.
void TestFixFile::wholeFileDecidesAfterTheRewriteBegan()
{
    QFETCH(QByteArray, swf);
    QFETCH(int, result);
    QFETCH(QString, reason);

    const QString path = pathFor("talk.swf");
    QVERIFY(writeFile(path, swf));
    const auto before = snapshot(m_dir->path());

    // Looked at while the repair still exists: nothing waits for its end to
    // be cleared away.
    CFixSWFSound fix;
    fix.FixFile(path, Backup::Create, FixMode::Repair, m_overwrite->question());
    const FixOutcome &outcome = fix.Outcome();
    QCOMPARE(int(fix.Outcome().result), result);
    if (reason.isEmpty())
        QVERIFY2(outcome.reason.isEmpty(), qPrintable(outcome.reason));
    else
        QVERIFY2(outcome.reason.contains(reason), qPrintable(outcome.reason));
    QVERIFY(!outcome.rewritten);
    QVERIFY(!outcome.verified);
    QCOMPARE(fix.PreparedDescriptor(), -1);
    QCOMPARE(snapshot(m_dir->path()), before);
}

void TestFixFile::oneReadingWritesTheSameCopy_data()
{
    QTest::addColumn<QByteArray>("swf");

    QTest::newRow("small tags") << longRecording(300, 8);
    // The blocks of a repair follow the last head's timing, which the
    // rewrite beside the scan learns only at the second head.
    QTest::newRow("a second head of another rate") << longRecording(100, 2, [](SwfBuilder &swf) {
        swf.soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate22050);
        for (int frame = 0; frame < 20; ++frame)
            swf.soundBlock(mp3Frames(frame, 2, Mp3Format::mpeg2_22k())).showFrame();
    });
    QTest::newRow("a second head alike") << longRecording(100, 2, [](SwfBuilder &swf) {
        swf.soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100);
        for (int frame = 0; frame < 20; ++frame)
            swf.soundBlock(mp3Frames(frame, 3)).showFrame();
    });
    // The scan reads on until the sound a block asks for has come.
    SwfBuilder late;
    late.frameRate(15).recorderInfo("04.2.1").soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100);
    for (int frame = 0; frame < 60; ++frame)
        late.tag(SwfCode::VideoFrame, noise(2000, quint32(frame + 1))).showFrame();
    for (int frame = 0; frame < 60; ++frame)
        late.soundBlock(mp3Frames(frame * 3, 3)).showFrame();
    QTest::newRow("sound behind the picture") << late.end().bytes();
    // Sound that runs out before the picture: the last blocks wait for the
    // scan's end.
    SwfBuilder shortSound;
    shortSound.frameRate(15).recorderInfo("04.2.1").soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100);
    for (int frame = 0; frame < 60; ++frame) {
        if (frame < 20)
            shortSound.soundBlock(mp3Frames(frame * 2, 2));
        shortSound.tag(SwfCode::VideoFrame, noise(500, quint32(frame + 1))).showFrame();
    }
    QTest::newRow("sound that ends early") << shortSound.end().bytes();
}

// A compressed recording is scanned whole before it is rewritten; the same
// recording uncompressed is scanned and rewritten in one pass. Both give
// the same copy, byte for byte, and the same backup.
void TestFixFile::oneReadingWritesTheSameCopy()
{
    QFETCH(QByteArray, swf);

    const QString plain = pathFor("plain.swf");
    const QString packed = pathFor("packed.swf");
    QVERIFY(writeFile(plain, swf));
    QByteArray compressed = swf.left(8);
    compressed[0] = 'C';
    uLongf packedBytes = compressBound(uLong(swf.size() - 8));
    QByteArray body(qsizetype(packedBytes), Qt::Uninitialized);
    QCOMPARE(compress2(reinterpret_cast<Bytef *>(body.data()), &packedBytes,
                       reinterpret_cast<const Bytef *>(swf.constData() + 8), uLong(swf.size() - 8), 6),
             Z_OK);
    QVERIFY(writeFile(packed, compressed + body.left(qsizetype(packedBytes))));

    const FixOutcome inOnePass = fixFile(plain, { FixMode::Repair, Backup::Create, {}, {} });
    const FixOutcome afterTheScan = fixFile(packed, { FixMode::Repair, Backup::Create, {}, {} });
    QCOMPARE(int(inOnePass.result), int(Fixed));
    QCOMPARE(int(afterTheScan.result), int(Fixed));
    QVERIFY(inOnePass.verified);
    QCOMPARE(readFile(plain), readFile(packed));
    QCOMPARE(readFile(pathFor("plain_bk.swf")), swf);
    QCOMPARE(inOnePass.drift.maxMs, afterTheScan.drift.maxMs);
    QCOMPARE(inOnePass.drift.endMs, afterTheScan.drift.endMs);
}

void TestFixFile::fullDiskDuringSave_data()
{
    QTest::addColumn<QString>("diskSize");
    QTest::addColumn<int>("tagSize");
    // Under a megabyte the copy is written at once when it is complete; above
    // it, while the rewrite goes on. Both say what the system said.
    QTest::newRow("full at the end") << "64k" << 40 * 1024;
    QTest::newRow("full while copying") << "3m" << 2 * 1024 * 1024;
}

void TestFixFile::fullDiskDuringSave()
{
    QFETCH(QString, diskSize);
    QFETCH(int, tagSize);
    const QString mountPoint = pathFor("small");
    QVERIFY(QDir().mkpath(mountPoint));
    const SmallDisk disk(mountPoint, diskSize);
    if (!disk.mounted()) {
#ifdef Q_OS_WIN
        QSKIP("Windows has no tmpfs to mount a small disk on");
#else
        QSKIP("mounting a small file system needs root");
#endif
    }

    // A recording that takes more than half the space: the repaired copy
    // cannot fit beside it.
    SwfBuilder big = damagedRecording();
    big.longTag(77, QByteArray(tagSize, 'x'));
    const QByteArray original = big.end().bytes();
    const QString path = QDir(mountPoint).filePath("demo.swf");
    QVERIFY(writeFile(path, original));

    const FixOutcome outcome = fixFile(path, { FixMode::Repair, Backup::None, m_overwrite->question(), {}, {} });
    QCOMPARE(outcome.result, FixFailed);
    // The system's reason, not a bare "write error".
    QVERIFY2(outcome.reason.endsWith(QLatin1String("No space left on device")), qPrintable(outcome.reason));
    QCOMPARE(snapshot(mountPoint), (QMap<QString, QByteArray> { { "demo.swf", original } }));
}

void TestFixFile::backupNameTakenByAnotherKind_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<int>("result");

    for (const bool overwrite : { false, true }) {
        const char *const answer = overwrite ? "overwrite" : "keep";
        // The file is a link to its own backup name: removing the "old
        // backup" would remove the recording itself.
        QTest::addRow("backup name is a folder, %s", answer) << "folder" << overwrite << int(BackupFailed);
#ifdef Q_OS_UNIX
        // Links made the POSIX way (QFile::link makes a shortcut on Windows).
        QTest::addRow("file links to its backup name, %s", answer) << "self link" << overwrite << int(BackupFailed);
        QTest::addRow("backup name is a hard link of the file, %s", answer)
                << "hard link" << overwrite << int(BackupFailed);
        QTest::addRow("backup name links to the file, %s", answer) << "link back" << overwrite << int(BackupFailed);
        QTest::addRow("backup name is a dangling link, %s", answer)
                << "dangling" << overwrite << int(overwrite ? Fixed : BackupFailed);
#endif
    }
}

void TestFixFile::backupNameTakenByAnotherKind()
{
    QFETCH(QString, kind);
    QFETCH(bool, overwrite);
    QFETCH(int, result);

    const QByteArray original = recordingNeedingRepair();
    const QString path = pathFor("demo.swf");
    const QString backup = pathFor("demo_bk.swf");
    const QString elsewhere = pathFor("elsewhere.swf");
    QVERIFY(writeFile(elsewhere, "not to be touched"));
    if (kind == "self link") {
        QVERIFY(writeFile(backup, original));
        QVERIFY(QFile::link(QStringLiteral("demo_bk.swf"), path));
    } else {
        QVERIFY(writeFile(path, original));
        if (kind == "hard link") {
#ifdef Q_OS_UNIX
            QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(backup).constData()), 0);
#endif
        } else if (kind == "link back")
            QVERIFY(QFile::link(QStringLiteral("demo.swf"), backup));
        else if (kind == "folder")
            QVERIFY(QDir().mkpath(QDir(backup).filePath(QStringLiteral("inside"))));
        else if (kind == "dangling")
            QVERIFY(QFile::link(QStringLiteral("gone.swf"), backup));
    }
    m_overwrite->setAnswer(overwrite);

    QCOMPARE(repairFile(path, Backup::Create, m_overwrite->question()), result);

    // Nothing outside the backup name may change or disappear, and the
    // recording keeps its bytes unless it was repaired.
    QCOMPARE(readFile(elsewhere), QByteArray("not to be touched"));
    if (result == Fixed) {
        QCOMPARE(readFile(backup), original);
        QVERIFY(readFile(path) != original);
    } else {
        QCOMPARE(readFile(path), original);
    }
    if (kind == "folder")
        QVERIFY(QFileInfo(QDir(backup).filePath(QStringLiteral("inside"))).isDir());
    if (kind == "self link" || kind == "link back")
        QCOMPARE(readFile(backup), original);
}

void TestFixFile::fileInUseIsLeftAlone()
{
    const QString path = pathFor("demo.swf");
    QVERIFY(writeFile(path, recordingNeedingRepair()));
    const auto before = snapshot(m_dir->path());
    {
        // Another run holds the file; this one must neither wait nor touch it.
        const FileSafety::FileLock otherRun(path);
        QCOMPARE(otherRun.state(), FileSafety::FileLock::State::Locked);
        const FixOutcome outcome = fixFile(path, { FixMode::Repair, Backup::Create, m_overwrite->question(), {} });
        QCOMPARE(int(outcome.result), int(FixFailed));
        QCOMPARE(outcome.reason, QStringLiteral("in use by another run"));
        QVERIFY(!outcome.rewritten);
        QCOMPARE(snapshot(m_dir->path()), before);
        // Analysis only reads, so it needs no lock.
        QCOMPARE(analyseFile(path), NotFixed);
    }
    const FixOutcome later = fixFile(path, { FixMode::Repair, Backup::Create, m_overwrite->question(), {} });
    QCOMPARE(int(later.result), int(Fixed));
    QVERIFY(later.rewritten);
}

void TestFixFile::fileChangedDuringTheRepair_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("result");

    QTest::newRow("left alone") << "none" << int(Fixed);
    QTest::newRow("replaced by another file") << "replaced" << int(FixFailed);
    QTest::newRow("truncated") << "truncated" << int(FixFailed);
    QTest::newRow("appended to") << "appended" << int(FixFailed);
}

void TestFixFile::fileChangedDuringTheRepair()
{
    QFETCH(QString, change);
    QFETCH(int, result);

    const QString path = pathFor("demo.swf");
    const QByteArray original = recordingNeedingRepair();
    QVERIFY(writeFile(path, original));

    RepairWhileChanged fix(path, change);
    QCOMPARE(int(fix.FixFile(path, Backup::Create, FixMode::Repair, m_overwrite->question())), result);

    const auto after = snapshot(m_dir->path());
    // The backup, made before the change, holds the file as it was read;
    // nothing else is left but the file.
    QCOMPARE(after.keys(), QStringList({ "demo.swf", "demo_bk.swf" }));
    QCOMPARE(after.value("demo_bk.swf"), original);
    if (result == Fixed) {
        QVERIFY(fix.Outcome().rewritten);
        QCOMPARE(analyseFile(path), Fixed);
        // The file was replaced with nothing of it left open, also by the
        // repair that still exists: elsewhere an open file cannot be replaced.
#ifdef Q_OS_LINUX
        QCOMPARE(openFilesNowDeleted(m_dir->path()), 0);
#endif
        return;
    }
    // What the other program left stays, and is neither repaired nor mixed
    // with the sound read before.
    QCOMPARE(after.value("demo.swf"), fix.m_left);
    QVERIFY(!fix.Outcome().rewritten);
    QVERIFY2(fix.Outcome().reason.contains(QLatin1String("while it was being repaired")),
             qPrintable(fix.Outcome().reason));
}

void TestFixFile::fifoIsNoRecording_data()
{
    QTest::addColumn<bool>("repair");
    QTest::newRow("analysis") << false;
    QTest::newRow("repair") << true;
}

void TestFixFile::fifoIsNoRecording()
{
#ifndef Q_OS_UNIX
    QSKIP("Windows has no FIFOs in its folders");
#else
    QFETCH(bool, repair);
    const QString fifo = pathFor("pipe.swf");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = pathFor("link.swf");
    QVERIFY(QFile::link(fifo, link));
    // Opening a FIFO without a writer would wait for ever: these return at
    // once, or the test hangs.
    for (const QString &path : { fifo, link }) {
        const FixResult result = repair ? repairFile(path, Backup::Create, m_overwrite->question()) : analyseFile(path);
        QCOMPARE(int(result), int(NotCapturonVideo));
    }
    QVERIFY(!QFile::exists(pathFor("pipe_bk.swf")));
#endif
}

void TestFixFile::filesThatMayNotBeReplaced_data()
{
#ifdef Q_OS_WIN
    // Windows' own: the read-only attribute is its write protection, and a
    // program holding the file open without sharing keeps it from being
    // replaced (see WindowsHold).
    QTest::addColumn<QString>("hold");
    QTest::addColumn<QString>("reason"); // how it starts; empty: repaired
    QTest::newRow("plain file") << ""
                                << "";
    QTest::newRow("read-only attribute") << "read-only"
                                         << "the file is read-only (its read-only attribute is set)";
    QTest::newRow("open in another program without sharing")
            << "held open"
            << "the file could not be opened: the file is in use by another program; close it there and try again";
#else
    QTest::addColumn<bool>("asUser");
    QTest::addColumn<QString>("folderOwner");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<QString>("fileOwner");
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<int>("fileFlags");
    QTest::addColumn<QString>("reason"); // how it starts; empty: repaired

    const QString root = QStringLiteral("root");
    const QString user = QStringLiteral("user");
    QTest::newRow("root repairs a user's private file") << false << root << 0755 << user << 0600 << 0 << "";
    QTest::newRow("root, immutable file")
            << false << root << 0755 << root << 0644 << FS_IMMUTABLE_FL << "the file is immutable (chattr +i)";
    QTest::newRow("root, append-only file")
            << false << root << 0755 << root << 0644 << FS_APPEND_FL << "the file is append-only (chattr +a)";
    QTest::newRow("user repairs an own file") << true << user << 0755 << user << 0640 << 0 << "";
    QTest::newRow("user, own read-only file")
            << true << user << 0755 << user << 0444 << 0
            << "the file is write-protected (this user has no write permission on it)";
    QTest::newRow("user, another's group-writable file in a shared folder")
            << true << "root:user" << 0775 << "root:user" << 0664 << 0 << "the file belongs to user root (0)";
    QTest::newRow("user, another's writable file in a sticky folder")
            << true << root << 01777 << root << 0666 << 0 << "the folder \"{folder}\" is sticky";
#endif
}

// A file the run may not replace, or not without taking it from its owner,
// is "Fix failed" with the reason before any backup is made; a file it may
// replace is repaired, and the repair and its backup belong to the file's
// owner, with the file's mode.
void TestFixFile::filesThatMayNotBeReplaced()
{
#ifdef Q_OS_WIN
    QFETCH(QString, hold);
    QFETCH(QString, reason);
    const QString path = QDir::toNativeSeparators(pathFor("movie.swf"));
    const QByteArray original = recordingNeedingRepair();
    QVERIFY(writeFile(path, original));
    WindowsHold held(path, hold);
    QVERIFY2(held.inPlace(), qPrintable(hold));

    const FixOutcome judged = judgeRepair(path);
    const FixOutcome outcome = fixFile(path, { FixMode::Repair, Backup::Create, {}, {}, {} });
    held.release();

    const auto after = snapshot(m_dir->path());
    if (reason.isEmpty()) {
        QCOMPARE(int(judged.result), int(NotFixed));
        QCOMPARE(int(outcome.result), int(Fixed));
        QCOMPARE(after.keys(), (QStringList { QStringLiteral("movie.swf"), QStringLiteral("movie_bk.swf") }));
        QCOMPARE(after.value(QStringLiteral("movie_bk.swf")), original);
        QVERIFY(after.value(QStringLiteral("movie.swf")) != original);
        return;
    }
    // Judged ahead in the same words; refused before any backup is made.
    QCOMPARE(int(judged.result), int(FixFailed));
    QCOMPARE(judged.reason, outcome.reason);
    QCOMPARE(int(outcome.result), int(FixFailed));
    QVERIFY2(outcome.reason.startsWith(reason), qPrintable(outcome.reason));
    QVERIFY(!outcome.rewritten);
    QCOMPARE(after.keys(), QStringList { QStringLiteral("movie.swf") });
    QCOMPARE(after.value(QStringLiteral("movie.swf")), original);
#else
    QFETCH(bool, asUser);
    QFETCH(QString, folderOwner);
    QFETCH(int, folderMode);
    QFETCH(QString, fileOwner);
    QFETCH(int, fileMode);
    QFETCH(int, fileFlags);
    QFETCH(QString, reason);

    if (::geteuid() != 0)
        QSKIP("files of other users and chattr flags need root");
    const OtherUser user;
    QVERIFY2(user.created(), "useradd failed");
    SharedFolder shared(user);
    const QByteArray original = recordingNeedingRepair();
    QVERIFY(shared.make(folderOwner, folderMode, fileOwner, fileMode, original));
    const QString path = shared.path();
    AttributeFlags flags;
    if (fileFlags && !flags.add(path, fileFlags))
        QSKIP("this file system keeps no chattr flags");
    struct stat before;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);

    // Judged ahead first, in the same words, changing nothing.
    const auto judge = [&] {
        const FixOutcome outcome = judgeRepair(path);
        return (QString::number(int(outcome.result)) + QLatin1Char('\t') + outcome.reason).toUtf8();
    };
    const QString judged = asUser ? user.run(judge) : QString::fromUtf8(judge());
    QCOMPARE(shared.entries(), QStringList { QStringLiteral("movie.swf") });
    const auto repair = [&] {
        const FixOutcome outcome = fixFile(path, { FixMode::Repair, Backup::Create, {}, {}, {} });
        return (QString::number(int(outcome.result)) + QLatin1Char('\t') + outcome.reason).toUtf8();
    };
    const QString answer = asUser ? user.run(repair) : QString::fromUtf8(repair());

    const QString expected = QString(reason).replace(QStringLiteral("{folder}"), shared.folder());
    QCOMPARE(judged, expected.isEmpty() ? QString::number(int(NotFixed)) + QLatin1Char('\t') : answer);
    if (expected.isEmpty()) {
        QCOMPARE(answer.section(QLatin1Char('\t'), 0, 0).toInt(), int(Fixed));
        QCOMPARE(shared.entries(), (QStringList { QStringLiteral("movie.swf"), QStringLiteral("movie_bk.swf") }));
        const QString backup = QDir(shared.folder()).filePath(QStringLiteral("movie_bk.swf"));
        QCOMPARE(readFile(backup), original);
        QVERIFY(readFile(path) != original);
        for (const QString &name : { path, backup }) {
            struct stat after;
            QCOMPARE(::stat(QFile::encodeName(name).constData(), &after), 0);
            QCOMPARE(after.st_uid, before.st_uid);
            QCOMPARE(after.st_gid, before.st_gid);
            QCOMPARE(after.st_mode, before.st_mode);
        }
    } else {
        QCOMPARE(answer.section(QLatin1Char('\t'), 0, 0).toInt(), int(FixFailed));
        const QString why = answer.section(QLatin1Char('\t'), 1);
        QVERIFY2(why.startsWith(expected), qPrintable(why));
        QCOMPARE(shared.entries(), QStringList { QStringLiteral("movie.swf") });
        QCOMPARE(readFile(path), original);
    }
#endif
}

QTEST_GUILESS_MAIN(TestFixFile)
#include "tst_fixfile.moc"
