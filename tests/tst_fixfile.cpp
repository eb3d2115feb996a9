#include "repair/fixresult.h"
#include "support/mp3builder.h"
#include "support/scriptedoverwrite.h"
#include "support/recordings.h"
#include "repair/repairfile.h"
#include "support/swfbuilder.h"
#include "support/swftags.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <unistd.h>

namespace {

// Names and contents of every file in a folder.
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> files;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        files.insert(name, readFile(dir.filePath(name)));
    return files;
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
    void fullDiskDuringSave();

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

    const QByteArray damaged = recordingNeedingRepair();
    QTest::newRow("demo.swf") << "demo.swf" << damaged << int(NotFixed) << int(Fixed);
    QTest::newRow("DEMO.SWF") << "DEMO.SWF" << damaged << int(NotFixed) << int(Fixed);
    QTest::newRow("Demo.Swf") << "Demo.Swf" << damaged << int(NotFixed) << int(Fixed);
    QTest::newRow("demo.swf.bak") << "demo.swf.bak" << damaged << int(NotSWF) << int(NotSWF);
    QTest::newRow("demo.swfx") << "demo.swfx" << damaged << int(NotSWF) << int(NotSWF);
    QTest::newRow("no dot") << "demo" << damaged << int(NotSWF) << int(NotSWF);
    QTest::newRow("dot only in a folder") << "my.videos/demo" << damaged << int(NotSWF) << int(NotSWF);

    QTest::newRow("not a recorder video")
            << "other.swf"
            << SwfBuilder().soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100).soundBlock(mp3Frames(0, 3))
                       .showFrame().end().bytes()
            << int(NotCapturonVideo) << int(NotCapturonVideo);
    QTest::newRow("not an SWF at all") << "text.swf" << QByteArray("just some notes, not a video")
                                       << int(NotCapturonVideo) << int(NotCapturonVideo);
    QTest::newRow("no audio") << "silent.swf" << SwfBuilder().recorderInfo("04.2.1").showFrame().end().bytes()
                              << int(NoAudio) << int(NoAudio);
    QTest::newRow("sound that is not MP3")
            << "adpcm.swf"
            << SwfBuilder().recorderInfo("04.2.1").soundHead2(SwfBuilder::Adpcm, SwfBuilder::Rate22050)
                       .soundBlock("abcd").showFrame().end().bytes()
            << int(NoMP3Data) << int(NoMP3Data);
    QTest::newRow("recorder version 501") << "v501.swf" << damagedRecording("05.0.1").end().bytes()
                                          << int(Fixed) << int(Fixed);
    QTest::newRow("recorder version 510") << "v510.swf" << damagedRecording("05.1.0").end().bytes()
                                          << int(Fixed) << int(Fixed);
    QTest::newRow("recorder version 500") << "v500.swf" << damagedRecording("05.0.0").end().bytes()
                                          << int(NotFixed) << int(Fixed);
    QTest::newRow("already marked")
            << "marked.swf" << SwfBuilder().soundFixedMarker().recorderInfo("04.2.1").soundHead2(SwfBuilder::Mp3,
                                                                                                SwfBuilder::Rate44100)
                                       .soundBlock(mp3Frames(0, 2)).showFrame().end().bytes()
            << int(Fixed) << int(Fixed);
    QTest::newRow("compressed recording") << "packed.swf" << damagedRecording().end().compressed()
                                          << int(NotFixed) << int(Fixed);
    // Analysis looks no further than the tag after the second frame.
    QTest::newRow("recorder tag late")
            << "late.swf"
            << SwfBuilder().soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100).showFrame().showFrame().showFrame()
                       .recorderInfo("04.2.1").end().bytes()
            << int(NotCapturonVideo) << int(Fixed);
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
    QTest::newRow("cut inside the sound") << damaged.left(damaged.size() - 700) << int(NotFixed)
                                          << int(FixFailed);
    QTest::newRow("no End tag") << damaged.left(damaged.size() - 2) << int(NotFixed) << int(FixFailed);
    QTest::newRow("block longer than the file")
            << damagedRecording().truncatedTag(19, 0x7FFFFFFF, "abcd").bytes() << int(NotFixed) << int(FixFailed);
    // A frame rate of 0 would give every block no frames: all sound lost.
    QTest::newRow("frame rate 0") << damagedRecording().frameRateRaw(0).end().bytes() << int(NotFixed)
                                  << int(FixFailed);
    QTest::newRow("no frame after the head")
            << SwfBuilder().recorderInfo("04.2.1").showFrame().soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100)
                       .soundBlock(mp3Frames(0, 4)).end().bytes()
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
    QCOMPARE(repairFile(path, Backup::None, m_overwrite->question()), repaired);
    QCOMPARE(snapshot(m_dir->path()), before);
}

void TestFixFile::fullDiskDuringSave()
{
    if (geteuid() != 0)
        QSKIP("mounting a small file system needs root");
    const QString mountPoint = pathFor("small");
    QVERIFY(QDir().mkpath(mountPoint));
    if (QProcess::execute("mount", { "-t", "tmpfs", "-o", "size=64k", "tmpfs", mountPoint }) != 0)
        QSKIP("cannot mount a tmpfs here");
    auto unmount = qScopeGuard([&] { QProcess::execute("umount", { mountPoint }); });

    // A recording that takes more than half the space: the repaired copy
    // cannot fit beside it.
    SwfBuilder big = damagedRecording();
    big.longTag(77, QByteArray(40 * 1024, 'x'));
    const QByteArray original = big.end().bytes();
    const QString path = QDir(mountPoint).filePath("demo.swf");
    QVERIFY(writeFile(path, original));

    QCOMPARE(repairFile(path, Backup::None, m_overwrite->question()), int(FixFailed));
    QCOMPARE(snapshot(mountPoint), (QMap<QString, QByteArray> { { "demo.swf", original } }));
}

QTEST_GUILESS_MAIN(TestFixFile)
#include "tst_fixfile.moc"
