// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/batch.h"
#include "filesafety/writeback.h"
#include "repair/repairfile.h"
#include "support/recordings.h"
#include "support/snapshot.h"
#include "support/staleleftovers.h"
#include "support/swfbuilder.h"
#include "support/swftags.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <QMap>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
    void runsAlwaysEnd_data();
    void runsAlwaysEnd();
    void failedSyncsReplaceNothing_data();
    void failedSyncsReplaceNothing();
    void progressFollowsTheOldestUnfinished_data();
    void progressFollowsTheOldestUnfinished();
    void newsIsNeverMissed_data();
    void newsIsNeverMissed();
    void analysisGoesOnWhileResultsAreReported_data();
    void analysisGoesOnWhileResultsAreReported();
    void workThatThrowsIsThrownAgainInItsTurn_data();
    void workThatThrowsIsThrownAgainInItsTurn();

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
    // How often the procedure was run on each path.
    QMap<QString, int> repairsRun;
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
    std::mutex mutex;
    control.procedure = [&run, &mutex](const QString &path, const FixOptions &options) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            ++run.repairsRun[path];
        }
        return fixFile(path, options);
    };
    const OverwriteQuestion ask = [&run, replaceBackups](const QString &) {
        ++run.questions;
        return replaceBackups;
    };
    repairEntries(run.entries, { FixMode::Repair, Backup::Create, ask, {} }, control);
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

    // Where the folder ignores letter case (Windows, FAT), the rule's
    // spelling of the backup name finds the file there: it is the backup of
    // the original, and the run asks before it replaces it.
    const QString made = pathFor(original.chopped(4) + "_bk.swf");
    const bool foldsCase = QFileInfo::exists(made);
    const Run run = listAndRepair({ m_dir->path() }, 1, false);
    QCOMPARE(run.entries.size(), 1);
    if (foldsCase) {
        QCOMPARE(run.entries.at(0).status(), BackupFailed);
        QCOMPARE(run.questions, 1);
        QVERIFY(!run.entries.at(0).outcome.rewritten);
        QCOMPARE(readFile(pathFor(original)), needsRepair);
        QCOMPARE(readFile(pathFor(backup)), olderBackup);
        return;
    }
    QCOMPARE(run.entries.at(0).status(), Fixed);
    QVERIFY(run.entries.at(0).outcome.rewritten);
    QCOMPARE(readFile(pathFor(backup)), olderBackup);
    // The repair's own backup under the rule's spelling, hidden in turn.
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
        QCOMPARE(run.repairsRun.value(first), 2);
        QCOMPARE(two.result, Fixed);
        QVERIFY(!two.rewritten);
        QVERIFY(two.sameFileAs.isEmpty());
        return;
    }
    // The second name is never worked on; the first may be twice, when its
    // backup question sends it back to work with the answer.
    QCOMPARE(run.repairsRun.value(second), 0);
    QCOMPARE(run.repairsRun.value(between), 1);
    QVERIFY(run.repairsRun.value(first) >= 1);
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

namespace {

// Set by SIGTERM while a row of runsAlwaysEnd runs, as the command line's
// handler does.
volatile std::sig_atomic_t termReceived = 0;

extern "C" void noteTerm(int)
{
    termReceived = 1;
}

// A file of a run: its name, what it holds, and whether an older backup of
// it is there already.
struct Listed
{
    QString name;
    QByteArray bytes;
    bool backupExists = false;
};

// Runs run on a thread of its own and returns what it returns; a run that
// hangs fails the test (for the data tag it names) instead of hanging it.
qsizetype endsWithinAMinute(const std::function<qsizetype()> &run)
{
    std::promise<qsizetype> done;
    std::future<qsizetype> processed = done.get_future();
    std::thread runner([&] {
        try {
            done.set_value(run());
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    if (processed.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        qFatal("the run did not end within a minute: %s", QTest::currentDataTag());
    runner.join();
    return processed.get();
}

} // namespace

void TestBatch::runsAlwaysEnd_data()
{
    QTest::addColumn<int>("jobs");
    QTest::addColumn<QString>("files");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("stop");

    for (const int jobs : { 1, 2, 4, 8 }) {
        for (const char *files : { "over the byte limit", "over the count limit" }) {
            for (const char *answer : { "yes", "no", "yes to all", "no to all", "not asked" }) {
                for (const char *stop : { "none", "cancel at a question", "cancel while files wait for their sync",
                                          "SIGTERM at the third file" }) {
                    if (qstrcmp(answer, "not asked") == 0 && qstrcmp(stop, "cancel at a question") == 0)
                        continue;
                    QTest::addRow("%d jobs, %s, %s, stop: %s", jobs, files, answer, stop)
                            << jobs << QString::fromLatin1(files) << QString::fromLatin1(answer)
                            << QString::fromLatin1(stop);
                }
            }
        }
    }
}

// Whatever the jobs, the sizes against the limits, the answers to the backup
// questions and the moment a run is stopped, a run ends, and leaves every
// file as it was or exactly repaired, as its entry says, with its backup
// where the entry says it made one. The first rows are the run that once
// hung: a file over the byte limit after one holding bytes, then a small
// file whose backup exists, on two jobs.
void TestBatch::runsAlwaysEnd()
{
    QFETCH(int, jobs);
    QFETCH(QString, files);
    QFETCH(QString, answer);
    QFETCH(QString, stop);

    const QByteArray small = needsRepair;
    const QByteArray large = largeDamagedRecording().end().bytes();
    QList<Listed> listed;
    BatchLimits limits;
    if (files == QLatin1String("over the byte limit")) {
        listed = { { "a.swf", small }, { "b.swf", large }, { "c.swf", small, true },
                   { "d.swf", small, true }, { "e.swf", small } };
        limits.bytes = 4 * small.size() + 1;
        QVERIFY(large.size() > limits.bytes);
    } else {
        for (int i = 0; i < 7; ++i)
            listed.append({ QStringLiteral("f%1.swf").arg(i), small, i == 1 || i == 4 });
        limits.files = 2;
    }
    // What each recording becomes when repaired, made apart from the run.
    QMap<QByteArray, QByteArray> repaired;
    for (const QByteArray &bytes : { small, large }) {
        const QString scratch = pathFor("scratch.swf");
        QVERIFY(writeFile(scratch, bytes));
        QCOMPARE(fixFile(scratch, { FixMode::Repair, Backup::None, {}, {} }).result, Fixed);
        repaired.insert(bytes, readFile(scratch));
        QVERIFY(QFile::remove(scratch));
    }
    QVERIFY(QDir(m_dir->path()).mkdir("run"));
    QList<FileEntry> entries;
    for (const Listed &file : std::as_const(listed)) {
        const QString path = pathFor("run/" + file.name);
        QVERIFY(writeFile(path, file.bytes));
        if (file.backupExists)
            QVERIFY(writeFile(path.chopped(4) + "_bk.swf", olderBackup));
        entries.append({ path, {} });
        entries.last().outcome.result = NotFixed;
    }

    std::atomic<bool> cancelled { false };
    termReceived = 0;
    const auto previousHandler = std::signal(SIGTERM, noteTerm);
    BatchControl control;
    control.jobs = jobs;
    control.limits = limits;
    control.shouldStop = [&] { return cancelled || termReceived != 0; };
    std::atomic<bool> synced { false };
    control.sync = [&](int descriptor) {
        if (stop == QLatin1String("cancel while files wait for their sync"))
            cancelled = true;
        synced = true;
        return FileSafety::SyncData(descriptor);
    };
    control.onStarted = [&](qsizetype ordinal, qsizetype, const QString &) {
        if (ordinal == 2 && stop == QLatin1String("SIGTERM at the third file"))
            std::raise(SIGTERM);
    };
    int questionsShown = 0;
    std::optional<bool> forAll;
    OverwriteQuestion ask;
    if (answer != QLatin1String("not asked")) {
        ask = [&](const QString &) {
            if (stop == QLatin1String("cancel at a question"))
                cancelled = true;
            if (forAll)
                return *forAll;
            ++questionsShown;
            const bool yes = answer.startsWith(QLatin1String("yes"));
            if (answer.endsWith(QLatin1String("to all")))
                forAll = yes;
            return yes;
        };
    }
    std::vector<bool> reported(size_t(entries.size()), false);
    control.onDone = [&](qsizetype index, const FixOutcome &) { reported[size_t(index)] = true; };

    const FixOptions options { FixMode::Repair, Backup::Create, ask, {} };
    const qsizetype count = endsWithinAMinute([&] { return repairEntries(entries, options, control); });
    std::signal(SIGTERM, previousHandler);

    const bool stopped = stop != QLatin1String("none");
    if (!stopped)
        QCOMPARE(count, entries.size());
    const bool replace = answer.startsWith(QLatin1String("yes"));
    int backupsThere = 0;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const Listed &file = listed.at(i);
        const QString path = entries.at(i).path;
        const QString backup = path.chopped(4) + "_bk.swf";
        const FixOutcome &outcome = entries.at(i).outcome;
        const QByteArray now = readFile(path);
        const bool isRepaired = now == repaired.value(file.bytes);
        QVERIFY2(isRepaired || now == file.bytes, qPrintable(path));
        // Repaired exactly when its entry says so, and then backed up.
        QCOMPARE(isRepaired, reported[size_t(i)] && outcome.result == Fixed && outcome.rewritten);
        if (isRepaired)
            QCOMPARE(readFile(backup), file.bytes);
        else if (file.backupExists)
            QCOMPARE(readFile(backup), olderBackup);
        else
            QVERIFY2(!QFile::exists(backup), qPrintable(backup));
        if (!reported[size_t(i)])
            continue;
        QVERIFY(i < count);
        if (file.backupExists && !replace) {
            QCOMPARE(outcome.result, BackupFailed);
            QVERIFY(outcome.backupKept);
        } else {
            QCOMPARE(outcome.result, Fixed);
        }
        backupsThere += file.backupExists;
    }
    if (!stopped) {
        const int expected = answer == QLatin1String("not asked") ? 0
                : answer.endsWith(QLatin1String("to all"))        ? 1
                                                                  : backupsThere;
        QCOMPARE(questionsShown, expected);
    }
    const QStringList temporary
            = QDir(pathFor("run")).entryList({ QStringLiteral(".sonarell-*") }, QDir::Files | QDir::Hidden);
    QVERIFY2(temporary.isEmpty(), qPrintable(temporary.join(QLatin1Char(' '))));
}

void TestBatch::failedSyncsReplaceNothing_data()
{
    QTest::addColumn<int>("jobs");
    QTest::addColumn<QString>("failing"); // which sync fails: "none", "file", "folder"

    for (const int jobs : { 1, 2 }) {
        for (const char *failing : { "none", "file", "folder" })
            QTest::addRow("%d jobs, %s sync fails", jobs, failing) << jobs << QString::fromLatin1(failing);
    }
}

// The committer syncs the files of a group (backups and repaired copies)
// before any of them takes its name, and the folder of the backups before
// any original is replaced. A file's failed sync fails every repair of its
// group and leaves neither a backup nor a repair; a folder's failed sync
// leaves the backups, now in place, and the originals.
void TestBatch::failedSyncsReplaceNothing()
{
#ifdef Q_OS_UNIX
    QFETCH(int, jobs);
    QFETCH(QString, failing);
    QVERIFY(QDir(m_dir->path()).mkdir("run"));
    QList<FileEntry> entries;
    for (int i = 0; i < 6; ++i) {
        const QString path = pathFor(QStringLiteral("run/r%1.swf").arg(i));
        QVERIFY(writeFile(path, needsRepair));
        entries.append({ path, {} });
        entries.last().outcome.result = NotFixed;
    }
    BatchControl control;
    control.jobs = jobs;
    std::mutex mutex;
    int fileSyncs = 0;
    control.sync = [&](int descriptor) {
        struct stat status = {};
        const bool folder = ::fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode);
        const std::lock_guard<std::mutex> lock(mutex);
        // The third file synced fails: one in the middle of its group.
        if (!folder && ++fileSyncs == 3 && failing == QLatin1String("file"))
            return EIO;
        if (folder && failing == QLatin1String("folder"))
            return EIO;
        return FileSafety::SyncData(descriptor);
    };
    QCOMPARE(repairEntries(entries, { FixMode::Repair, Backup::Create, {}, {} }, control), entries.size());

    int failed = 0;
    const QString systemReason = QString::fromLocal8Bit(std::strerror(EIO));
    for (const FileEntry &entry : std::as_const(entries)) {
        const QString backup = entry.path.chopped(4) + "_bk.swf";
        const bool repaired = readFile(entry.path) != needsRepair;
        QCOMPARE(repaired, entry.status() == Fixed && entry.outcome.rewritten);
        if (repaired) {
            QCOMPARE(readFile(backup), needsRepair);
            continue;
        }
        ++failed;
        QVERIFY2(entry.outcome.reason.contains(systemReason), qPrintable(entry.outcome.reason));
        if (failing == QLatin1String("folder")) {
            QCOMPARE(entry.status(), FixFailed);
            QCOMPARE(readFile(backup), needsRepair);
        } else {
            QCOMPARE(entry.status(), BackupFailed);
            QVERIFY2(!QFile::exists(backup), qPrintable(backup));
        }
    }
    QCOMPARE(failed > 0, failing != QLatin1String("none"));
    if (failing == QLatin1String("folder"))
        QCOMPARE(failed, entries.size());
    const QStringList temporary
            = QDir(pathFor("run")).entryList({ QStringLiteral(".sonarell-*") }, QDir::Files | QDir::Hidden);
    QVERIFY2(temporary.isEmpty(), qPrintable(temporary.join(QLatin1Char(' '))));
#else
    QSKIP("folders are synced where they can be opened");
#endif
}

void TestBatch::progressFollowsTheOldestUnfinished_data()
{
    QTest::addColumn<int>("jobs");
    for (const int jobs : { 1, 2, 4 })
        QTest::addRow("%d jobs", jobs) << jobs;
}

// What a run shows as its progress is the oldest file not finished: it is
// named only once every file before it is reported, the files are named in
// list order, and the bytes shown are that file's, never another's.
void TestBatch::progressFollowsTheOldestUnfinished()
{
    QFETCH(int, jobs);
    QVERIFY(QDir(m_dir->path()).mkdir("run"));
    const QByteArray large = damagedRecording()
                                     .tag(SwfCode::VideoFrame, QByteArray(1 << 20, 'v'))
                                     .tag(SwfCode::VideoFrame, QByteArray(1 << 20, 'w'))
                                     .showFrame()
                                     .end()
                                     .bytes();
    QList<FileEntry> entries;
    for (int i = 0; i < 6; ++i) {
        const QString path = pathFor(QStringLiteral("run/r%1.swf").arg(i));
        QVERIFY(writeFile(path, i % 3 == 1 ? large : needsRepair));
        entries.append({ path, {} });
        entries.last().outcome.result = NotFixed;
    }
    qsizetype named = -1;
    qsizetype reported = 0;
    BatchControl control;
    control.jobs = jobs;
    control.onStarted = [&](qsizetype ordinal, qsizetype total, const QString &path) {
        QCOMPARE(total, entries.size());
        QVERIFY(ordinal > named);
        QCOMPARE(ordinal, reported);
        QCOMPARE(path, entries.at(ordinal).path);
        named = ordinal;
    };
    control.onBytes = [&](qint64 done, qint64 total) {
        // Only the large files write enough to be reported on.
        QCOMPARE(named % 3, qsizetype(1));
        QVERIFY(done <= total);
        QVERIFY(total >= large.size() - 1024);
    };
    control.onDone = [&](qsizetype index, const FixOutcome &outcome) {
        QCOMPARE(index, reported);
        QCOMPARE(outcome.result, Fixed);
        ++reported;
    };
    QCOMPARE(repairEntries(entries, { FixMode::Repair, Backup::None, {}, {} }, control), entries.size());
    // Files finished together are reported together, the last of them
    // without being named.
    QVERIFY(named >= 0);
}

void TestBatch::newsIsNeverMissed_data()
{
    QTest::addColumn<QString>("run"); // "analysis" or "repair"
    QTest::addColumn<int>("files");
    // The callback of the calling thread during which the last news comes.
    QTest::addColumn<QString>("during");

    QTest::newRow("an analysis ends while its file is announced") << "analysis" << 1 << "onStarted";
    QTest::newRow("an analysis ends while the run asks whether to stop") << "analysis" << 2 << "shouldStop";
    QTest::newRow("a commit ends while its file is announced") << "repair" << 1 << "onStarted";
}

// The calling thread lets go of the run's lock for every callback it makes;
// what a worker or the committer tells it meanwhile must still be taken in
// at once, not when the thread next looks whether to stop. Here that look
// is an hour away, so a run that missed its last news hangs.
void TestBatch::newsIsNeverMissed()
{
    QFETCH(QString, run);
    QFETCH(int, files);
    QFETCH(QString, during);

    QVERIFY(QDir(m_dir->path()).mkdir("run"));
    QList<FileEntry> entries;
    QStringList paths;
    for (int i = 0; i < files; ++i) {
        paths << pathFor(QStringLiteral("run/n%1.swf").arg(i));
        QVERIFY(writeFile(paths.last(), needsRepair));
        entries.append({ paths.last(), {} });
        entries.last().outcome.result = NotFixed;
    }
    // The last file's work ends only once the callback has begun, which
    // waits until that work has ended and then lets the worker or the
    // committer tell the calling thread. A machine too slow for that makes
    // the row pass without showing anything; none makes it fail.
    std::atomic<bool> windowOpen { false };
    std::atomic<bool> lastEnded { false };
    const auto waitFor = [](const std::atomic<bool> &flag) {
        for (int i = 0; i < 10000 && !flag; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    const auto window = [&] {
        windowOpen = true;
        waitFor(lastEnded);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };

    BatchControl control;
    control.jobs = files;
    control.lookInterval = std::chrono::hours(1);
    // The calling thread's callbacks alone open the window: an analysis's
    // workers ask shouldStop too.
    std::atomic<std::thread::id> callingThread;
    bool firstReported = false;
    bool windowDone = false;
    control.onDone = [&](qsizetype, const FixOutcome &) { firstReported = true; };
    if (during == QLatin1String("onStarted")) {
        control.onStarted = [&](qsizetype ordinal, qsizetype, const QString &) {
            if (ordinal == files - 1 && !windowDone) {
                windowDone = true;
                window();
            }
        };
    } else {
        control.shouldStop = [&] {
            if (std::this_thread::get_id() == callingThread.load() && firstReported && !windowDone) {
                windowDone = true;
                window();
            }
            return false;
        };
    }

    qsizetype count = 0;
    if (run == QLatin1String("analysis")) {
        control.procedure = [&](const QString &path, const FixOptions &) {
            if (path == paths.last()) {
                waitFor(windowOpen);
                lastEnded = true;
            }
            FixOutcome outcome;
            outcome.result = NotFixed;
            return outcome;
        };
        count = endsWithinAMinute([&] {
            callingThread = std::this_thread::get_id();
            return qsizetype(analyseFiles(paths, control).size());
        });
    } else {
        // The committer's news: the sync is its, and comes after the work.
        control.sync = [&](int descriptor) {
            waitFor(windowOpen);
            lastEnded = true;
            return FileSafety::SyncData(descriptor);
        };
        const FixOptions options { FixMode::Repair, Backup::Create, {}, {} };
        count = endsWithinAMinute([&] {
            callingThread = std::this_thread::get_id();
            return repairEntries(entries, options, control);
        });
        QCOMPARE(entries.last().outcome.result, Fixed);
    }
    QCOMPARE(count, qsizetype(files));
    QVERIFY(windowDone);
}

void TestBatch::analysisGoesOnWhileResultsAreReported_data()
{
    QTest::addColumn<int>("jobs");
    QTest::addColumn<QString>("run"); // "analysis" or "repair"
    QTest::addColumn<bool>("stop"); // a stop is asked for while the first files are worked on
    for (const int jobs : { 1, 2 }) {
        QTest::addRow("analysis, %d jobs", jobs) << jobs << "analysis" << false;
        QTest::addRow("analysis stopped, %d jobs", jobs) << jobs << "analysis" << true;
        QTest::addRow("repair of files needing none, %d jobs", jobs) << jobs << "repair" << false;
    }
}

// An analysis changes nothing, so a worker that finished a file starts the
// next while the calling thread reports the first, instead of waiting for it
// to permit each: a folder of small files would cost two thread switches a
// file. It asks whether to stop first, so that a Cancel made while a file is
// read still ends the run after that file. A repair's file starts only when
// the calling thread permits it, since a report (output that can no longer
// be written) may be a reason to stop.
void TestBatch::analysisGoesOnWhileResultsAreReported()
{
    QFETCH(int, jobs);
    QFETCH(QString, run);
    QFETCH(bool, stop);
    const bool analysis = run == QLatin1String("analysis");

    // One file more than there are jobs: the last starts only if a worker
    // that finished a file starts it.
    QStringList paths;
    QList<FileEntry> entries;
    for (int i = 0; i <= jobs; ++i) {
        paths << pathFor(QStringLiteral("a%1.swf").arg(i));
        entries.append({ paths.last(), {} });
        entries.last().outcome.result = NotFixed;
    }
    std::atomic<bool> lastStarted { false };
    std::atomic<bool> stopAsked { false };
    bool startedWhileReporting = false;
    BatchControl control;
    control.jobs = jobs;
    control.shouldStop = [&] { return stopAsked.load(); };
    control.procedure = [&](const QString &path, const FixOptions &) {
        if (path == paths.last())
            lastStarted = true;
        // Asked by the first files' own work, so that every worker that
        // finishes one finds it asked, whichever finishes first.
        if (stop)
            stopAsked = true;
        FixOutcome outcome;
        outcome.result = NotCapturonVideo;
        return outcome;
    };
    control.onDone = [&](qsizetype index, const FixOutcome &) {
        if (index != 0)
            return;
        // Long enough for a worker to go on, on any machine; one that must
        // not waits it out.
        const bool goesOn = analysis && !stop;
        for (int i = 0; i < (goesOn ? 10000 : 200) && !lastStarted; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        startedWhileReporting = lastStarted;
    };
    qsizetype processed = 0;
    if (analysis) {
        processed = analyseFiles(paths, control).size();
    } else {
        const FixOptions options { FixMode::Repair, Backup::Create, {}, {} };
        processed = repairEntries(entries, options, control);
    }
    QCOMPARE(startedWhileReporting, analysis && !stop);
    // Stopped, the last file is never started: the files the first run's
    // jobs took before the stop are all there is.
    QCOMPARE(lastStarted.load(), !stop);
    QCOMPARE(processed, stop ? qsizetype(jobs) : paths.size());
}

void TestBatch::workThatThrowsIsThrownAgainInItsTurn_data()
{
    QTest::addColumn<QString>("run"); // "analysis" or "repair"
    QTest::addColumn<int>("jobs");
    QTest::addColumn<int>("throwing"); // the index of the file whose work throws
    for (const char *run : { "analysis", "repair" }) {
        for (const int jobs : { 1, 2 }) {
            for (const int throwing : { 0, 2 })
                QTest::addRow("%s, %d jobs, file %d throws", run, jobs, throwing) << run << jobs << throwing;
        }
    }
}

// Work that throws ends the run: the files before it in list order are
// reported, then its exception leaves the call that ran the batch, on the
// calling thread, and nothing after it is reported.
void TestBatch::workThatThrowsIsThrownAgainInItsTurn()
{
    QFETCH(QString, run);
    QFETCH(int, jobs);
    QFETCH(int, throwing);

    QStringList paths;
    QList<FileEntry> entries;
    for (int i = 0; i < 5; ++i) {
        paths << pathFor(QStringLiteral("t%1.swf").arg(i));
        entries.append({ paths.last(), {} });
        entries.last().outcome.result = NotFixed;
    }
    QList<qsizetype> reported;
    BatchControl control;
    control.jobs = jobs;
    control.procedure = [&](const QString &path, const FixOptions &) {
        if (path == paths.at(throwing))
            throw std::runtime_error("the work failed");
        FixOutcome outcome;
        outcome.result = NotCapturonVideo;
        return outcome;
    };
    control.onDone = [&](qsizetype index, const FixOutcome &) { reported << index; };
    const FixOptions options { FixMode::Repair, Backup::Create, {}, {} };
    const auto batch = [&] {
        return run == QLatin1String("analysis") ? qsizetype(analyseFiles(paths, control).size())
                                                : repairEntries(entries, options, control);
    };
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, endsWithinAMinute(batch));
    QList<qsizetype> before;
    for (qsizetype i = 0; i < throwing; ++i)
        before << i;
    QCOMPARE(reported, before);
}

QTEST_GUILESS_MAIN(TestBatch)
#include "tst_batch.moc"
