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

// Files made to hurt the program rather than by a recorder: a FIFO where a
// recording should be, a compressed file that inflates a thousandfold, a
// recorder tag of a gigabyte. Each must be judged at once and within a small,
// fixed amount of memory, whatever it claims to hold.

namespace {

constexpr qint64 MiB = qint64(1) << 20;
// What analysing or repairing one of these files may cost beyond what the
// program held before.
constexpr double MemoryBoundMiB = 64;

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

QTEST_GUILESS_MAIN(TestHostileInputs)
#include "tst_hostileinputs.moc"
