// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/batch.h"
#include "repair/fixresult.h"
#include "repair/repairfile.h"
#include "support/fusedrive.h"
#include "support/recordings.h"
#include "support/scriptedoverwrite.h"
#include "support/swfbuilder.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

// Recordings live on USB sticks and memory cards as often as on the system
// disk: FAT and exFAT, mounted through FUSE, keep no owners, no modes of
// their own and no extended attributes. A repair there must work all the
// same, with and without a backup, and leave nothing behind.
class TestRemovableDrives : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void repairs_data();
    void repairs();
    void namesThatDifferInCase_data();
    void namesThatDifferInCase();
};

namespace {

// A drive of kind mounted at "drive" in a folder of its own, unmounted and
// removed at the end; mounted() says whether the machine allowed it.
struct DriveInTest
{
    explicit DriveInTest(int kind)
        : kind(FuseDrive::Kind(kind))
        , mountPoint(dir.filePath(QStringLiteral("drive")))
        , drive(this->kind, dir.filePath(QStringLiteral("drive.img")), mountPoint)
    {
    }
    QString whyNot() const
    {
        return QStringLiteral("no %1 drive through FUSE here: %2").arg(FuseDrive::name(kind), drive.whyNot());
    }

    const FuseDrive::Kind kind;
    const QTemporaryDir dir;
    const QString mountPoint;
    const FuseDrive drive;
};

QStringList entries(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

} // namespace

void TestRemovableDrives::initTestCase()
{
    installZlib();
}

void TestRemovableDrives::repairs_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("run");

    for (const FuseDrive::Kind kind : { FuseDrive::Kind::Fat, FuseDrive::Kind::ExFat }) {
        const QByteArray name = FuseDrive::name(kind).toLatin1();
        for (const char *run : { "with backup", "without backup", "second run", "existing backup, overwrite yes" })
            QTest::addRow("%s, %s", name.constData(), run) << int(kind) << QString::fromLatin1(run);
    }
}

void TestRemovableDrives::repairs()
{
    QFETCH(int, kind);
    QFETCH(QString, run);

    const DriveInTest drive(kind);
    if (!drive.drive.mounted())
        QSKIP(qPrintable(drive.whyNot()));
    const QString &mountPoint = drive.mountPoint;

    const QString path = QDir(mountPoint).filePath(QStringLiteral("Talk.swf"));
    const QString backup = QDir(mountPoint).filePath(QStringLiteral("Talk_bk.swf"));
    const QByteArray original = recordingNeedingRepair();
    QVERIFY(writeFile(path, original));
    const bool existingBackup = run == QLatin1String("existing backup, overwrite yes");
    if (existingBackup)
        QVERIFY(writeFile(backup, "an older backup"));
    const bool withBackup = run != QLatin1String("without backup");
    ScriptedOverwrite overwrite(true);
    const FixOptions options {
        FixMode::Repair, withBackup ? Backup::Create : Backup::None, overwrite.question(), {}, {}
    };

    const FixOutcome outcome = fixFile(path, options);
    QVERIFY2(outcome.result == Fixed, qPrintable(outcome.reason));
    QVERIFY(outcome.rewritten);
    QVERIFY(readFile(path) != original);
    QCOMPARE(analyseFile(path), int(Fixed));
    if (withBackup) {
        QCOMPARE(readFile(backup), original);
        QCOMPARE(entries(mountPoint), (QStringList { QStringLiteral("Talk.swf"), QStringLiteral("Talk_bk.swf") }));
    } else {
        QCOMPARE(entries(mountPoint), QStringList { QStringLiteral("Talk.swf") });
    }
    QCOMPARE(overwrite.questions(), existingBackup ? QStringList { backup } : QStringList());

    if (run == QLatin1String("second run")) {
        // Already repaired: nothing is written, the backup is kept, nothing
        // is asked.
        const QByteArray repaired = readFile(path);
        const FixOutcome again = fixFile(path, options);
        QVERIFY2(again.result == Fixed, qPrintable(again.reason));
        QVERIFY(!again.rewritten);
        QCOMPARE(readFile(path), repaired);
        QCOMPARE(readFile(backup), original);
        QCOMPARE(entries(mountPoint), (QStringList { QStringLiteral("Talk.swf"), QStringLiteral("Talk_bk.swf") }));
        QVERIFY(overwrite.questions().isEmpty());
    }
}

void TestRemovableDrives::namesThatDifferInCase_data()
{
    QTest::addColumn<int>("kind");
    for (const FuseDrive::Kind kind : { FuseDrive::Kind::Fat, FuseDrive::Kind::ExFat })
        QTest::newRow(qPrintable(FuseDrive::name(kind))) << int(kind);
}

// On a drive that ignores letter case, talk_BK.SWF is the backup of Talk.swf
// whatever the case, and TALK.SWF is Talk.swf itself: the walk must not take
// the backup for a recording, the repair must find the backup it is about to
// replace, and one file under two spellings is repaired once.
void TestRemovableDrives::namesThatDifferInCase()
{
    QFETCH(int, kind);

    const DriveInTest drive(kind);
    if (!drive.drive.mounted())
        QSKIP(qPrintable(drive.whyNot()));
    const QString &mountPoint = drive.mountPoint;
    const QDir folder(mountPoint);
    const QString path = folder.filePath(QStringLiteral("Talk.swf"));
    const QByteArray original = recordingNeedingRepair();
    QVERIFY(writeFile(path, original));
    if (!QFile::exists(folder.filePath(QStringLiteral("TALK.SWF"))))
        QSKIP("this drive tells letter case apart");
    QVERIFY(writeFile(folder.filePath(QStringLiteral("talk_BK.SWF")), "an older backup"));

    QCOMPARE(listPath(mountPoint), QStringList { QDir::toNativeSeparators(path) });

    const QStringList listed { QDir::toNativeSeparators(path),
                               QDir::toNativeSeparators(folder.filePath(QStringLiteral("TALK.SWF"))) };
    BatchControl control;
    control.jobs = 2;
    QList<FileEntry> rows = analyseFiles(listed, control);
    ScriptedOverwrite overwrite(true);
    FixOptions options { FixMode::Repair, Backup::Create, overwrite.question(), {}, {} };
    QCOMPARE(repairEntries(rows, options, control), qsizetype(2));

    QCOMPARE(rows.at(0).status(), Fixed);
    QVERIFY2(rows.at(0).outcome.rewritten, qPrintable(rows.at(0).outcome.reason));
    QVERIFY(!rows.at(1).outcome.rewritten);
    QCOMPARE(rows.at(1).outcome.sameFileAs, listed.at(0));
    // The older backup was found under its other spelling and replaced,
    // once, and both keep the names the drive holds. (Read under that name:
    // FUSE keeps each spelling's size apart for a moment.)
    QCOMPARE(overwrite.questions().size(), 1);
    QCOMPARE(readFile(folder.filePath(QStringLiteral("talk_BK.SWF"))), original);
    QCOMPARE(entries(mountPoint), (QStringList { QStringLiteral("Talk.swf"), QStringLiteral("talk_BK.SWF") }));
    QCOMPARE(analyseFile(path), int(Fixed));

    // A name the folder does not list as spelled, among names it does: the
    // repair still takes the spelling the drive holds, for the file and
    // for its backup, rather than renaming the file to the spelling given.
    const QString lesson = folder.filePath(QStringLiteral("Lesson.swf"));
    const QString notes = folder.filePath(QStringLiteral("Notes.swf"));
    QVERIFY(writeFile(lesson, original));
    QVERIFY(writeFile(notes, original));
    const QStringList mixed { QDir::toNativeSeparators(folder.filePath(QStringLiteral("LESSON.SWF"))),
                              QDir::toNativeSeparators(notes) };
    rows = analyseFiles(mixed, control);
    QCOMPARE(repairEntries(rows, options, control), qsizetype(2));
    for (const FileEntry &row : rows)
        QVERIFY2(row.outcome.rewritten, qPrintable(row.outcome.reason));
    QCOMPARE(readFile(folder.filePath(QStringLiteral("Lesson_bk.swf"))), original);
    QCOMPARE(entries(mountPoint),
             (QStringList { QStringLiteral("Lesson.swf"), QStringLiteral("Lesson_bk.swf"), QStringLiteral("Notes.swf"),
                            QStringLiteral("Notes_bk.swf"), QStringLiteral("Talk.swf"), QStringLiteral("talk_BK.SWF") }));
    QCOMPARE(analyseFile(lesson), int(Fixed));
}

QTEST_GUILESS_MAIN(TestRemovableDrives)
#include "tst_removabledrives.moc"
