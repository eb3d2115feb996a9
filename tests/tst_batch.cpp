// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/batch.h"
#include "repair/repairfile.h"
#include "support/recordings.h"
#include "support/snapshot.h"
#include "support/staleleftovers.h"
#include "support/swfbuilder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

// The list workflow both front ends share, on real files: which names it
// takes for one file, and what listing a folder leaves behind in it.
class TestBatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void caseVariantBackup_data();
    void caseVariantBackup();
    void oneFileUnderTwoNames_data();
    void oneFileUnderTwoNames();
    void listingRemovesDeadLeftovers();

private:
    QString pathFor(const QString &name) const { return QDir::toNativeSeparators(m_dir->filePath(name)); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace {

const QByteArray needsRepair = recordingNeedingRepair();
const QByteArray olderBackup = recordingAlreadyRepaired();

// Lists what path stands for and repairs what needs it, as "Fix Audio" and
// "sonarell-cli --fix" do, counting the files the procedure was run on.
struct Run
{
    QList<FileEntry> entries;
    int repairsRun = 0;
    int questions = 0;
};

Run listAndRepair(const QStringList &paths, int jobs, bool replaceBackups)
{
    Run run;
    QStringList listed;
    for (const QString &path : paths)
        listed += listPath(path);
    BatchControl control;
    control.jobs = jobs;
    run.entries = analyseFiles(listed, control);
    std::atomic<int> repairs { 0 };
    control.procedure = [&repairs](const QString &path, const FixOptions &options) {
        ++repairs;
        return fixFile(path, options);
    };
    const OverwriteQuestion ask = [&run, replaceBackups](const QString &) {
        ++run.questions;
        return replaceBackups;
    };
    repairEntries(run.entries, { FixMode::Repair, Backup::Create, ask, {} }, control);
    run.repairsRun = repairs;
    return run;
}

} // namespace

void TestBatch::initTestCase()
{
    installZlib();
}

void TestBatch::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestBatch::caseVariantBackup_data()
{
    QTest::addColumn<QString>("original");
    QTest::addColumn<QString>("backup");

    QTest::newRow("suffix in capitals, name in another case") << "Talk.swf" << "talk_BK.SWF";
    QTest::newRow("original in capitals") << "TALK.SWF" << "Talk_bk.swf";
    QTest::newRow("mixed") << "tAlK.Swf" << "TaLk_Bk.sWf";
}

// A drive that ignores letter case may list the backup of Talk.swf under
// another spelling. Taken for a recording, it would be repaired as one, and
// the repair of Talk.swf would then find its backup name taken by a repaired
// file. Here the folder's names really differ; on such a drive they are the
// one backup name the repair writes.
void TestBatch::caseVariantBackup()
{
    QFETCH(QString, original);
    QFETCH(QString, backup);
    QVERIFY(writeFile(pathFor(original), needsRepair));
    QVERIFY(writeFile(pathFor(backup), olderBackup));

    WalkReport report;
    QCOMPARE(listPath(m_dir->path(), WalkOptions(), report), QStringList { pathFor(original) });
    QCOMPARE(report.skippedBackups, 1);

    const Run run = listAndRepair({ m_dir->path() }, 1, false);
    QCOMPARE(run.entries.size(), 1);
    QCOMPARE(run.entries.at(0).status(), Fixed);
    QVERIFY(run.entries.at(0).outcome.rewritten);
    QCOMPARE(readFile(pathFor(backup)), olderBackup);
    // The repair's own backup under the rule's spelling, hidden in turn.
    const QString made = pathFor(original.chopped(4) + "_bk.swf");
    QCOMPARE(readFile(made), needsRepair);
    WalkReport again;
    QCOMPARE(listPath(m_dir->path(), WalkOptions(), again), QStringList { pathFor(original) });
    QCOMPARE(again.skippedBackups, 2);
}

void TestBatch::oneFileUnderTwoNames_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("jobs");
    QTest::addColumn<bool>("backupTaken"); // an older backup is there and kept

    for (const int jobs : { 1, 3 }) {
        for (const char *kind : { "same path", "another spelling", "symbolic link", "hard link" })
            QTest::addRow("%s, %d jobs", kind, jobs) << QString::fromLatin1(kind) << jobs << false;
        QTest::addRow("another spelling, backup kept, %d jobs", jobs) << "another spelling" << jobs << true;
    }
}

// One file listed under two names is repaired once: a second repair under
// the other name would lock it against the first (on several workers), or
// find it repaired and its backup taken. The second name is reported as the
// same file as the first, and takes its outcome.
void TestBatch::oneFileUnderTwoNames()
{
#ifdef Q_OS_UNIX
    QFETCH(QString, kind);
    QFETCH(int, jobs);
    QFETCH(bool, backupTaken);
    QVERIFY(QDir(m_dir->path()).mkdir("sub"));
    const QString first = pathFor("talk.swf");
    QVERIFY(writeFile(first, needsRepair));
    if (backupTaken)
        QVERIFY(writeFile(pathFor("talk_bk.swf"), olderBackup));
    QString second = first;
    if (kind == QLatin1String("another spelling"))
        second = pathFor("sub/../talk.swf");
    else if (kind == QLatin1String("symbolic link"))
        QVERIFY(QFile::link(first, second = pathFor("sub/link.swf")));
    else if (kind == QLatin1String("hard link"))
        QCOMPARE(::link(QFile::encodeName(first).constData(),
                        QFile::encodeName(second = pathFor("sub/other.swf")).constData()),
                 0);
    // A file in between, so that the two names are in hand at once.
    const QString between = pathFor("sub/between.swf");
    QVERIFY(writeFile(between, needsRepair));

    const Run run = listAndRepair({ first, between, second }, jobs, false);
    QCOMPARE(run.entries.size(), 3);
    const FixOutcome &one = run.entries.at(0).outcome;
    const FixOutcome &two = run.entries.at(2).outcome;
    QCOMPARE(run.entries.at(1).status(), Fixed);
    QCOMPARE(one.result, backupTaken ? BackupFailed : Fixed);
    QCOMPARE(one.rewritten, !backupTaken);
    // Asked once, for the first name; the second is not worked on again.
    QCOMPARE(run.questions, backupTaken ? 1 : 0);
    QCOMPARE(readFile(pathFor("talk_bk.swf")), backupTaken ? olderBackup : needsRepair);
    QCOMPARE(readFile(first) == needsRepair, backupTaken);

    if (kind == QLatin1String("same path")) {
        // Worked on again in its turn, it finds the file repaired.
        QCOMPARE(run.repairsRun, 3);
        QCOMPARE(two.result, Fixed);
        QVERIFY(!two.rewritten);
        QVERIFY(two.sameFileAs.isEmpty());
        return;
    }
    QCOMPARE(run.repairsRun, 2);
    QCOMPARE(two.sameFileAs, first);
    QVERIFY(!two.rewritten);
    if (kind == QLatin1String("hard link")) {
        // The repair made talk.swf a new file; this name keeps the old one.
        QCOMPARE(two.result, NotFixed);
        QCOMPARE(readFile(second), needsRepair);
        QVERIFY2(two.note.startsWith(QStringLiteral("a hard link of ") + first), qPrintable(two.note));
        return;
    }
    const QString same = QStringLiteral("the same file as ") + first;
    QCOMPARE(two.result, one.result);
    QCOMPARE(two.reason, backupTaken ? same : QString());
    QCOMPARE(two.note, backupTaken ? QString() : same);
#else
    QSKIP("links and device numbers are a Unix matter here");
#endif
}

// A run killed between writing a temporary file and renaming it leaves the
// file behind. A listing for a repair removes it once it is certainly dead:
// no live run holds it and it has lain unwritten long enough. A listing that
// only looks removes nothing.
void TestBatch::listingRemovesDeadLeftovers()
{
#ifdef Q_OS_UNIX
    QVERIFY(QDir(m_dir->path()).mkpath("listed/sub"));
    QVERIFY(QDir(m_dir->path()).mkpath("unlisted"));
    const QString listed = pathFor("listed");
    const QString recording = pathFor("listed/talk.swf");
    const QString dead = pathFor("listed/.sonarell-0123456789ab.tmp");
    const QString deadBelow = pathFor("listed/sub/.sonarell-abcdefghijkl.tmp");
    const QString live = pathFor("listed/.sonarell-livelivelive.tmp");
    const QString fresh = pathFor("listed/.sonarell-freshfresh12.tmp");
    const QString notOurs = pathFor("listed/.sonarell-mine.tmp");
    const QString elsewhere = pathFor("unlisted/.sonarell-mnopqrstuvwx.tmp");
    for (const QString &path : { recording, dead, deadBelow, live, notOurs, elsewhere })
        QVERIFY(writeFile(path, "half a copy"));
    for (const QString &folder : { pathFor("listed"), pathFor("listed/sub"), pathFor("unlisted") })
        makeLeftoversStale(folder);
    QVERIFY(writeFile(fresh, "half a copy"));
    // Locks belong to an open file: this one conflicts with the walk's own
    // open of the same file, as another run's would.
    const int held = ::open(QFile::encodeName(live).constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(held >= 0);
    QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);

    const auto everything = snapshot(m_dir->path());
    QCOMPARE(listPath(listed), QStringList { recording });
    QCOMPARE(snapshot(m_dir->path()), everything);

    WalkOptions repairing;
    repairing.removeLeftovers = true;
    WalkReport report;
    QCOMPARE(listPath(listed, repairing, report), QStringList { recording });
    QVERIFY(!QFile::exists(dead));
    QVERIFY(!QFile::exists(deadBelow));
    QVERIFY(QFile::exists(live));
    QVERIFY(QFile::exists(fresh));
    QVERIFY(QFile::exists(notOurs));
    QVERIFY(QFile::exists(elsewhere));

    // Once the run that held it is gone, the next listing removes it too.
    ::close(held);
    QCOMPARE(listPath(listed, repairing, report), QStringList { recording });
    QVERIFY(!QFile::exists(live));
    QVERIFY(report.problems.isEmpty());
#else
    QSKIP("leftovers are told by their locks, a Unix matter here");
#endif
}

QTEST_GUILESS_MAIN(TestBatch)
#include "tst_batch.moc"
