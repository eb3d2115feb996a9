// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/fixresult.h"
#include "repair/repairfile.h"
#include "support/addressspaceceiling.h"
#include "support/childpeak.h"
#include "support/fifowatchdog.h"
#include "support/hugetagfile.h"
#include "support/mp3builder.h"
#include "support/swfbuilder.h"
#include "support/swftags.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

// Files made to hurt the program rather than by a recorder: a FIFO where a
// recording should be, a compressed file that inflates a thousandfold, a
// recorder tag of a gigabyte. Each must be judged at once and within a small,
// fixed amount of memory, whatever it claims to hold.

namespace {

constexpr qint64 MiB = qint64(1) << 20;
// What analysing or repairing one of these files may cost beyond what the
// program held before.
constexpr double MemoryBoundMiB = 64;
// The longest file an SWF header's 32-bit length can state.
constexpr qint64 MaxSWFLength = 0xFFFFFFFF;

// Whether the file at path takes much less room than its length: holes are
// kept.
bool isSparse(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat status = {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0
            && qint64(status.st_blocks) * 512 < status.st_size / 8;
#else
    Q_UNUSED(path);
    return false;
#endif
}

qint64 headerLength(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray head = file.read(8);
    return head.size() < 8 ? -1
                           : qint64(quint32(uchar(head[4])) | quint32(uchar(head[5])) << 8
                                    | quint32(uchar(head[6])) << 16 | quint32(uchar(head[7])) << 24);
}

} // namespace

class TestHostileInputs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fifoIsNoRecording_data();
    void fifoIsNoRecording();
    void compressionBombAnalysedInBoundedMemory();
    void largeFileRepairedInBoundedMemory_data();
    void largeFileRepairedInBoundedMemory();
    void giantRecorderTagAnalysedInBoundedMemory();
    void tooLargeForTheFormat_data();
    void tooLargeForTheFormat();

private:
    QString path(const QString &name) const { return QDir::toNativeSeparators(m_dir.filePath(name)); }

    QTemporaryDir m_dir;
};

void TestHostileInputs::initTestCase()
{
    installZlib();
    QVERIFY(m_dir.isValid());
}

void TestHostileInputs::fifoIsNoRecording_data()
{
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("FIFO") << false;
    QTest::newRow("link to a FIFO") << true;
}

// Opening a FIFO waits for a writer; the analysis must answer at once, as
// for any file it cannot open.
void TestHostileInputs::fifoIsNoRecording()
{
#ifndef Q_OS_UNIX
    QSKIP("FIFOs are made the Unix way here");
#else
    QFETCH(bool, throughLink);

    const QString fifo = path(QStringLiteral("pipe.swf"));
    const QString link = path(QStringLiteral("link.swf"));
    const QString regular = path(QStringLiteral("regular.swf"));
    const QString regularLink = path(QStringLiteral("regularlink.swf"));
    QFile::remove(fifo);
    QFile::remove(link);
    QFile::remove(regularLink);
    const FifoWatchdog watchdog(fifo);
    QVERIFY(watchdog.made());
    QVERIFY(QFile::link(fifo, link));
    QVERIFY(writeFile(regular, SwfBuilder().recorderInfo("04.2.1").soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100).end().bytes()));
    QVERIFY(QFile::link(regular, regularLink));

    QCOMPARE(analyseFile(throughLink ? link : fifo), int(NotCapturonVideo));
    QCOMPARE(repairFile(throughLink ? link : fifo, Backup::None), int(NotCapturonVideo));
    QVERIFY(!watchdog.fired());
    QCOMPARE(analyseFile(regularLink), int(NotFixed));
    QFile::remove(fifo);
#endif
}

// About 1 GiB of zeros in one tag, deflated to about a thousandth: the
// analysis passes over the tag, inflating as it goes, and holds no more than
// a few windows of it.
void TestHostileInputs::compressionBombAnalysedInBoundedMemory()
{
#if !defined(Q_OS_UNIX) || defined(SONARELL_TEST_ASAN)
    QSKIP("peak memory is measured in a forked child, without AddressSanitizer");
#else
    const QString bomb = path(QStringLiteral("bomb.swf"));
    const HugeTagFile file = hugeTagRecording(SwfCode::VideoFrame, 1024 * MiB - 1024);
    QVERIFY(writeCompressed(bomb, file));
    QVERIFY2(QFileInfo(bomb).size() < 8 * MiB, qPrintable(QString::number(QFileInfo(bomb).size())));

    const double floor = floorMiB();
    const ChildPeak run = runInChild([&bomb] { return analyseFile(bomb); });
    qInfo("analysis: %.1f MiB above a floor of %.1f MiB", run.peakMiB - floor, floor);
    QCOMPARE(run.code, int(NotFixed));
    QVERIFY2(run.peakMiB - floor < MemoryBoundMiB,
             qPrintable(QStringLiteral("%1 MiB above %2 MiB").arg(run.peakMiB - floor).arg(floor)));
    QFile::remove(bomb);
#endif
}

void TestHostileInputs::largeFileRepairedInBoundedMemory_data()
{
    QTest::addColumn<bool>("compressed");
    QTest::addColumn<int>("code");
    QTest::newRow("compressed, inflated as read") << true << int(SwfCode::VideoFrame);
    QTest::newRow("uncompressed, little of it sound") << false << int(SwfCode::VideoFrame);
    // A file read from the disk keeps its sound there until the repair
    // writes it: the scan notes where the block lies and holds none of it,
    // and the walk over its frames that checks no sound would be lost
    // holds none of it either. The picture takes only a few of them.
    QTest::newRow("uncompressed, nearly all of it sound") << false << int(SwfCode::SoundStreamBlock);
}

// A repair reads the file twice and writes it out uncompressed; neither pass
// holds the file, whatever its size.
void TestHostileInputs::largeFileRepairedInBoundedMemory()
{
#if !defined(Q_OS_UNIX) || defined(SONARELL_TEST_ASAN)
    QSKIP("peak memory is measured in a forked child, without AddressSanitizer");
#else
    QFETCH(bool, compressed);
    QFETCH(int, code);
    const QString large = path(QStringLiteral("large.swf"));
    const bool sound = code == SwfCode::SoundStreamBlock;
    // Sound of whole MP3 frames, 192 MiB of them: zero bytes would be sound
    // the repair refuses to drop. The block's first four bytes are its
    // SampleCount and SeekSamples, so the pattern starts four bytes before
    // a frame's end.
    const QByteArray frame = mp3Frame(99);
    const qint64 fill = 192 * MiB - (sound ? (192 * MiB) % frame.size() : 0);
    HugeTagFile file = hugeTagRecording(quint16(code), fill);
    if (sound)
        file.fillWith = frame.right(4) + frame.chopped(4);
    QVERIFY(compressed ? writeCompressed(large, file) : writeSparse(large, file));

    const double floor = floorMiB();
    const ChildPeak run = runInChild([&large] { return repairFile(large, Backup::None); });
    qInfo("repair: %.1f MiB above a floor of %.1f MiB", run.peakMiB - floor, floor);
    QCOMPARE(run.code, int(Fixed));
    QVERIFY2(run.peakMiB - floor < MemoryBoundMiB,
             qPrintable(QStringLiteral("%1 MiB above %2 MiB").arg(run.peakMiB - floor).arg(floor)));
    QCOMPARE(analyseFile(large), int(Fixed));
    // Written out uncompressed, with a huge video tag whole.
    if (code == SwfCode::VideoFrame)
        QVERIFY(QFileInfo(large).size() > file.fill);
    QFile::remove(large);
#endif
}

// Only the last six bytes of a recorder tag count, however long it is.
void TestHostileInputs::giantRecorderTagAnalysedInBoundedMemory()
{
    const QString giant = path(QStringLiteral("giant.swf"));
    // A second recorder tag, whose version 05.0.1 (sound cut correctly) ends
    // it; what comes before is a hole. Were the tag unreadable, the first
    // tag's 04.2.1 would stand and the file would need repair.
    const HugeTagFile file = hugeTagRecording(SwfCode::RecorderInfo, 256 * MiB, "05.0.1");
    QVERIFY(writeSparse(giant, file));

    {
        // Reading the whole body would ask for 256 MiB at once.
        const AddressSpaceCeiling ceiling(MiB * qint64(MemoryBoundMiB));
        QCOMPARE(analyseFile(giant), int(Fixed));
    }
    QFile::remove(giant);
}

void TestHostileInputs::tooLargeForTheFormat_data()
{
    QTest::addColumn<qint64>("beyondLimit"); // the repaired copy's length less MaxSWFLength; -1: see below
    QTest::addColumn<bool>("backup");
    QTest::addColumn<bool>("fixed");

    QTest::newRow("copy of exactly the longest length") << qint64(0) << false << true;
    // Known only once the copy is nearly written: it is thrown away.
    QTest::newRow("copy one byte too long") << qint64(1) << false << false;
    // A tag of the longest length a tag can have: known from the scan,
    // before any backup is made.
    QTest::newRow("tag alone too long, with backup") << qint64(-1) << true << false;
}

// The header states a file's length in 32 bits: a repaired copy longer than
// that would carry a wrapped length and is refused, leaving the file as it
// was. The files are sparse, so that gigabytes cost no room on the disk.
void TestHostileInputs::tooLargeForTheFormat()
{
    QFETCH(qint64, beyondLimit);
    QFETCH(bool, backup);
    QFETCH(bool, fixed);

    // The copy grows with the huge tag byte for byte: one small repair tells
    // the rest.
    // A folder of its own, so that what is left in it is this test's.
    const QTemporaryDir folder(m_dir.filePath(QStringLiteral("tooLarge-XXXXXX")));
    QVERIFY(folder.isValid());
    const auto inFolder = [&](const QString &name) { return QDir::toNativeSeparators(folder.filePath(name)); };
    constexpr qint64 smallFill = 4096;
    const QString small = inFolder(QStringLiteral("small.swf"));
    QVERIFY(writeSparse(small, hugeTagRecording(SwfCode::VideoFrame, smallFill)));
    QCOMPARE(repairFile(small, Backup::None), int(Fixed));
    const qint64 grownBy = QFileInfo(small).size() - hugeTagRecording(SwfCode::VideoFrame, smallFill).size();
    QFile::remove(small);

    const qint64 fill = beyondLimit < 0 ? MaxSWFLength
                                        : smallFill + MaxSWFLength + beyondLimit
                    - (hugeTagRecording(SwfCode::VideoFrame, smallFill).size() + grownBy);
    const HugeTagFile file = hugeTagRecording(SwfCode::VideoFrame, fill);
    const QString huge = inFolder(QStringLiteral("huge.swf"));
    QVERIFY(writeSparse(huge, file));
    const auto removeHuge = qScopeGuard([&] { QFile::remove(huge); });
    if (!isSparse(huge))
        QSKIP("the file system does not keep holes in files, and a test of 4 GiB would fill it");

    const FixOutcome outcome = fixFile(
            huge, { FixMode::Repair, backupWhen(backup), [](const QString &) { return true; }, {}, DriftScan::Skip });

    const QStringList left = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
    if (fixed) {
        QCOMPARE(outcome.result, Fixed);
        QCOMPARE(QFileInfo(huge).size(), MaxSWFLength);
        QCOMPARE(headerLength(huge), MaxSWFLength);
        QVERIFY2(isSparse(huge), "the repaired copy filled its holes");
        QCOMPARE(analyseFile(huge), int(Fixed));
        QCOMPARE(left, QStringList { "huge.swf" });
        return;
    }
    QCOMPARE(outcome.result, FixFailed);
    QVERIFY2(outcome.reason.startsWith(QLatin1String("too large for the SWF format")), qPrintable(outcome.reason));
    QVERIFY(!outcome.rewritten);
    // Untouched: its length, its start and its end are what was written.
    QCOMPARE(QFileInfo(huge).size(), file.size());
    QFile original(huge);
    QVERIFY(original.open(QIODevice::ReadOnly));
    QCOMPARE(original.read(file.head.size()), file.head);
    QVERIFY(original.seek(file.size() - file.tail.size()));
    QCOMPARE(original.readAll(), file.tail);
    // No backup, no temporary copy.
    QCOMPARE(left, QStringList { "huge.swf" });
}

QTEST_GUILESS_MAIN(TestHostileInputs)
#include "tst_hostileinputs.moc"
