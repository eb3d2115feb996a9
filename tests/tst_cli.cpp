// SPDX-License-Identifier: GPL-3.0-or-later

#include "cli/backupanswer.h"
#include "repair/escape.h"
#include "cli/stopsignal.h"
#include "repair/fixresult.h"
#include "support/attributeflags.h"
#include "support/mp3builder.h"
#include "support/recordings.h"
#include "support/snapshot.h"
#include "support/staleleftovers.h"
#include "support/swfbuilder.h"
#include "support/swftags.h"
#include "support/verdictcases.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#ifdef Q_OS_UNIX
#include <sys/wait.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#endif

namespace {

const QByteArray needsRepair = recordingNeedingRepair();
// Without end() the file stops before its End tag, which the analysis does
// not reach but the repair cannot get past.
const QByteArray repairFails = damagedRecording().bytes();
const QByteArray noAudio = SwfBuilder().recorderInfo("04.2.1").showFrame().end().bytes();
const QByteArray markedFixed = recordingAlreadyRepaired();
const QByteArray oldBackup = "an older backup";

struct CliRun
{
    int exitCode = -1;
    QStringList lines; // standard output, one entry per line
    QString errors;    // standard error as a whole
};

// How a test starts the program besides its arguments.
struct Launch
{
    // Run as the unprivileged user "nobody", for whom a folder of mode 000
    // is closed (the tests may run as root, for whom nothing is).
    bool asNobody = false;
    // Standard output goes to this file instead of the test.
    QString outputFile;
    // Run on the first processor alone, as on a machine with one core
    // (Linux: taskset from util-linux).
    bool oneCore = false;
    // Run under strace, which makes system calls fail as this says (the
    // value of strace's -e inject=...).
    QString injectFailure;
    // Run under strace, which writes the system calls named here (the value
    // of strace's -e trace=...) to traceFile, each descriptor with its path.
    QString traceCalls;
    QString traceFile;
    // Run with at most this many open files (soft and hard limit, as
    // `ulimit -n` sets them; Linux: prlimit from util-linux); 0: as the test.
    int descriptorLimit = 0;
};

const QStringList asNobodyPrefix { "--reuid=nobody", "--regid=nogroup", "--clear-groups", SONARELL_CLI };

// What the program wrote, as text: a Windows console program ends its lines
// with CR LF, as Windows text does.
QString textOf(const QByteArray &written)
{
    QString text = QString::fromUtf8(written);
#ifdef Q_OS_WIN
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
#endif
    return text;
}

CliRun runCli(const QStringList &arguments, const Launch &launch = Launch())
{
    QProcess process;
    if (!launch.outputFile.isEmpty())
        process.setStandardOutputFile(launch.outputFile);
    QString program = QStringLiteral(SONARELL_CLI);
    QStringList programArguments = arguments;
    if (launch.asNobody) {
        program = QStringLiteral("setpriv");
        programArguments = asNobodyPrefix + arguments;
    }
    if (launch.oneCore) {
        programArguments = QStringList { "--cpu-list", "0", program } + programArguments;
        program = QStringLiteral("taskset");
    }
    if (launch.descriptorLimit > 0) {
        programArguments = QStringList { QStringLiteral("--nofile=%1:%1").arg(launch.descriptorLimit), program }
                + programArguments;
        program = QStringLiteral("prlimit");
    }
    if (!launch.injectFailure.isEmpty() || !launch.traceFile.isEmpty()) {
        QStringList strace { "-f" };
        if (launch.traceFile.isEmpty())
            strace << "-o" << "/dev/null";
        else
            strace << "-y" << "-o" << launch.traceFile << "-e" << "trace=" + launch.traceCalls;
        if (!launch.injectFailure.isEmpty())
            strace << "-e" << "inject=" + launch.injectFailure;
        programArguments = strace + QStringList { program } + programArguments;
        program = QStringLiteral("strace");
        // A sanitizer build's leak check cannot run under ptrace, and fails
        // the run at its end if asked to.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           asan + (asan.isEmpty() ? "" : ":") + QStringLiteral("detect_leaks=0"));
        process.setProcessEnvironment(environment);
    }
    process.start(program, programArguments);
    // Standard input is a pipe with nothing in it: no one to ask.
    process.closeWriteChannel();
    CliRun run;
    QElapsedTimer clock;
    clock.start();
    const bool finished = process.waitForFinished(120000);
    if (!finished || process.exitStatus() != QProcess::NormalExit) {
        // Rare under Wine and on a loaded machine: say how it ended, so
        // that a failure seen once in a long run can be told apart (a hang,
        // a crash and its code, what it said before).
        process.kill();
        process.waitForFinished(5000);
        const QString how = finished ? QStringLiteral("crashed (code %1)").arg(process.exitCode())
                                     : QStringLiteral("did not finish");
        const QString why = QStringLiteral("sonarell-cli %1 after %2 ms: %3; standard error: %4")
                                    .arg(how)
                                    .arg(clock.elapsed())
                                    .arg(process.errorString(), textOf(process.readAllStandardError()));
        QTest::qFail(qPrintable(why), __FILE__, __LINE__);
        return run;
    }
    run.exitCode = process.exitCode();
    const QString out = textOf(process.readAllStandardOutput());
    run.lines = out.split(QLatin1Char('\n'));
    if (run.lines.constLast().isEmpty())
        run.lines.removeLast();
    run.errors = textOf(process.readAllStandardError());
    return run;
}

QString line(const QString &status, const QString &path)
{
    return status + QLatin1Char('\t') + path;
}

// The message the program writes on standard error about path.
QString problem(const QString &path, const QString &text)
{
    return QStringLiteral("sonarell-cli: %1: %2\n").arg(path, text);
}

// Files for a test folder by relative path: a name ending in '/' is a
// folder; "%FF" in a name stands for that byte (names the system cannot
// decode).
using Files = QMap<QString, QByteArray>;

// Every "{dir}" in texts replaced by the test folder's path.
QStringList placed(QStringList texts, const QString &dir)
{
    texts.replaceInStrings(QStringLiteral("{dir}"), dir);
    return texts;
}

// The lines "status<TAB>path" of out with {dir} placed, their paths spelt as
// the system spells them: so the program lists the files it found. What it
// says of an argument repeats the argument as given.
QStringList listedLines(const QStringList &out, const QString &dir)
{
    QStringList listed = placed(out, dir);
    for (QString &entry : listed) {
        if (entry.contains(QLatin1Char('\t')))
            entry = entry.section(QLatin1Char('\t'), 0, 0) + QLatin1Char('\t')
                    + QDir::toNativeSeparators(entry.section(QLatin1Char('\t'), 1));
    }
    return listed;
}

// text with every "{dir}/..." path in it placed in the test folder dir and
// spelt as the system spells paths; inside a JSON line, escaped as JSON
// escapes it.
QString placedNative(const QString &text, const QString &dir)
{
    static const QRegularExpression pathInDir(QStringLiteral("\\{dir\\}([^\\s:\"]*)"));
    const bool json = text.startsWith(QLatin1String("{\""));
    QString result;
    qsizetype copied = 0;
    QRegularExpressionMatchIterator matches = pathInDir.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        result += text.mid(copied, match.capturedStart() - copied);
        QString path = QDir::toNativeSeparators(dir + match.captured(1));
        if (json)
            path.replace(QLatin1String("\\"), QLatin1String("\\\\"));
        result += path;
        copied = match.capturedEnd();
    }
    return result + text.mid(copied);
}

// Whether this test may run the program as another user.
bool canRunAsNobody()
{
#ifdef Q_OS_UNIX
    if (::geteuid() != 0)
        return false;
    QProcess process;
    process.start(QStringLiteral("setpriv"), asNobodyPrefix + QStringList { "--version" });
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
#else
    return false;
#endif
}

} // namespace

class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void analyseAndFix_data();
    void analyseAndFix();
    void hardLinkIsNoted();
    void backups_data();
    void backups();
    void dryRunForeseesRefusals_data();
    void dryRunForeseesRefusals();
    void obstacleToTheReplacement_data();
    void obstacleToTheReplacement();
    void sameFileTwice_data();
    void sameFileTwice();
    void runs_data();
    void runs();
    void jobsGiveTheSameRun();
    void restore_data();
    void restore();
    void restoreRespectsReadOnly_data();
    void restoreRespectsReadOnly();
    void onlyARepairRemovesLeftovers_data();
    void onlyARepairRemovesLeftovers();
    void writeError_data();
    void writeError();
    void stopSignals_data();
    void stopSignals();
    void stoppedBySignal_data();
    void stoppedBySignal();
    void stoppedAtRandomMoments_data();
    void stoppedAtRandomMoments();
    void groupSyncThatFails_data();
    void groupSyncThatFails();
    void backupIsOnTheDiskBeforeItsFileIsReplaced_data();
    void backupIsOnTheDiskBeforeItsFileIsReplaced();
    void restoredFileIsOnTheDiskBeforeItsBackupGoes();
    void folderNamesAreTakenAsListed();
    void escapes_data();
    void escapes();
    void folderWalk();
    void json_data();
    void json();
    void badUsage_data();
    void badUsage();
    void helpAndVersion_data();
    void helpAndVersion();
    void verboseLines_data();
    void verboseLines();
    void helpIsTheSameOnAnyMachine();
    void terminalAnswer_data();
    void terminalAnswer();
    void fewDescriptors_data();
    void fewDescriptors();
    void openQuestionGivesWayToAStop_data();
    void openQuestionGivesWayToAStop();
    void progressInsideALongFile();

private:
    void makeFiles(const QMap<QString, QByteArray> &files) const;
    QString pathFor(const QString &name) const { return QDir::toNativeSeparators(m_dir->filePath(name)); }
    QString write(const QString &name, const QByteArray &bytes) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    // Files whose names QTemporaryDir cannot remove, by their bytes.
    mutable QList<QByteArray> m_rawNames;
};

void TestCli::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestCli::cleanup()
{
    for (const QByteArray &raw : std::as_const(m_rawNames))
        std::remove(raw.constData());
    m_rawNames.clear();
}

QString TestCli::write(const QString &name, const QByteArray &bytes) const
{
    const QString path = pathFor(name);
    if (!QDir().mkpath(QFileInfo(path).path()) || !writeFile(path, bytes))
        QTest::qFail(qPrintable(QStringLiteral("cannot write %1").arg(path)), __FILE__, __LINE__);
    return path;
}

void TestCli::analyseAndFix_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("swf");
    QTest::addColumn<QString>("analysed");
    QTest::addColumn<QString>("fixed");
    QTest::addColumn<int>("fixExit");
    QTest::addColumn<bool>("backedUp");
    QTest::addColumn<QString>("fixError"); // how the message about the fix begins; empty: none

    // The recordings the per-file procedure is tested with, run through the
    // command line: the window's "Fix Audio" takes only the files whose
    // analysis allows it, and so does --fix.
    for (const VerdictCase &verdict : verdictCases()) {
        const bool taken = isRepairable(verdict.analysed);
        const FixResult fixed = taken ? verdict.repaired : verdict.analysed;
        const bool failed = fixed == BackupFailed || fixed == FixFailed;
        QTest::newRow(verdict.row) << verdict.name << verdict.swf << statusText(verdict.analysed)
                                   << statusText(fixed) << (failed ? 1 : 0) << (taken && fixed == Fixed)
                                   << (fixed == FixFailed ? "fix failed: " : "");
    }
    QTest::newRow("not an SWF by name") << "notes.txt" << QByteArray("notes") << "Not a SWF" << "Not a SWF" << 0
                                        << false << "";
}

void TestCli::analyseAndFix()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, swf);
    QFETCH(QString, analysed);
    QFETCH(QString, fixed);
    QFETCH(int, fixExit);
    QFETCH(bool, backedUp);
    QFETCH(QString, fixError);

    const QString path = write(name, swf);
    const auto before = snapshot(m_dir->path());

    const CliRun analysis = runCli({ path });
    QCOMPARE(analysis.lines, QStringList { line(analysed, path) });
    QCOMPARE(analysis.exitCode, 0);
    QCOMPARE(analysis.errors, QString());
    QCOMPARE(snapshot(m_dir->path()), before);

    const CliRun fix = runCli({ "--fix", path });
    QCOMPARE(fix.lines, QStringList { line(fixed, path) });
    QCOMPARE(fix.exitCode, fixExit);
    if (fixError.isEmpty()) {
        QCOMPARE(fix.errors, QString());
    } else {
        // The reason is the library's; only that there is one is checked.
        const QString start = problem(path, fixError).chopped(1);
        QVERIFY2(fix.errors.startsWith(start) && fix.errors.size() > start.size() + 1
                         && fix.errors.count(QLatin1Char('\n')) == 1,
                 qPrintable(fix.errors));
    }
    const QString backup = QDir(QFileInfo(path).path()).filePath(QFileInfo(name).completeBaseName() + "_bk.swf");
    QCOMPARE(QFile::exists(backup), backedUp);
    if (backedUp)
        QCOMPARE(readFile(backup), swf);
    // Written only when this run repaired it.
    QCOMPARE(readFile(path) != swf, backedUp);
}

// A repaired file is a new file under the old name: another hard link of it
// keeps the old bytes. The repair goes ahead, but the user is told.
void TestCli::hardLinkIsNoted()
{
#ifndef Q_OS_UNIX
    QSKIP("hard links are made with link(2) here, a POSIX call");
#else
    const QString path = write("demo.swf", needsRepair);
    const QString other = pathFor("same-recording.swf");
    QVERIFY(QFile::link(path, pathFor("not-a-hard-link.swf")));
    QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0);

    const CliRun fix = runCli({ "--fix", "--no-backup", path });
    QCOMPARE(fix.exitCode, 0);
    QCOMPARE(fix.lines, QStringList { line("Fixed", path) });
    QCOMPARE(fix.errors,
             problem(path, "note: the file had 1 other hard link; it keeps the old contents"));
    QCOMPARE(readFile(other), needsRepair);
    QVERIFY(readFile(path) != needsRepair);

    // --quiet says only what went wrong, and this did not.
    QCOMPARE(::link(QFile::encodeName(other).constData(), QFile::encodeName(pathFor("third.swf")).constData()), 0);
    const CliRun quiet = runCli({ "--fix", "--no-backup", "--quiet", other });
    QCOMPARE(quiet.exitCode, 0);
    QCOMPARE(quiet.errors, QString());
#endif
}

void TestCli::backups_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("backupExists");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("backupAfter"); // null: no backup file
    // Made to fail by strace (its -e inject=...), empty for none.
    QTest::addColumn<QString>("injected");

    QTest::newRow("backup made") << QStringList() << false << "Fixed" << 0 << needsRepair << QString();
    QTest::newRow("no backup") << QStringList { "--no-backup" } << false << "Fixed" << 0 << QByteArray()
                               << QString();
    QTest::newRow("no backup, old one left")
            << QStringList { "--no-backup" } << true << "Fixed" << 0 << oldBackup << QString();
    QTest::newRow("overwrite") << QStringList { "--overwrite-backups" } << true << "Fixed" << 0 << needsRepair
                               << QString();
    QTest::newRow("keep") << QStringList { "--keep-backups" } << true << "Could not back up" << 1 << oldBackup
                          << QString();
    QTest::newRow("keep, nothing to keep")
            << QStringList { "--keep-backups" } << false << "Fixed" << 0 << needsRepair << QString();
    QTest::newRow("no one to ask") << QStringList() << true << "Could not back up" << 1 << oldBackup << QString();
    // The backup is copied inside the system where it can be; a system or
    // file system that cannot copy so says so at once, and the backup is
    // then read and written, byte for byte the same.
    QTest::newRow("no copy inside the system")
            << QStringList() << false << "Fixed" << 0 << needsRepair << "copy_file_range:error=ENOSYS";
    QTest::newRow("no copy inside this file system")
            << QStringList() << false << "Fixed" << 0 << needsRepair << "copy_file_range:error=EXDEV";
    QTest::newRow("copy that fails") << QStringList() << false << "Could not back up" << 1 << QByteArray()
                                     << "copy_file_range:error=EIO";
    // A copy that ends early is not taken for the end of the file.
    QTest::newRow("copy that fails after its first piece") << QStringList() << false << "Could not back up" << 1
                                                           << QByteArray() << "copy_file_range:when=2:error=EIO";
}

void TestCli::backups()
{
    QFETCH(QStringList, options);
    QFETCH(bool, backupExists);
    QFETCH(QString, status);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, backupAfter);
    QFETCH(QString, injected);
#ifndef Q_OS_LINUX
    if (!injected.isEmpty())
        QSKIP("copies inside the system, and strace to refuse them, are Linux's");
#endif
    if (!injected.isEmpty() && QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
        QSKIP("needs strace to make the copy fail");

    const QString path = write("Demo.SWF", needsRepair);
    const QString backup = pathFor("Demo_bk.swf");
    if (backupExists)
        write("Demo_bk.swf", oldBackup);

    Launch launch;
    launch.injectFailure = injected;
    const CliRun run = runCli(QStringList { "--fix" } + options + QStringList { path }, launch);

    QCOMPARE(run.lines, QStringList { line(status, path) });
    QCOMPARE(run.exitCode, exitCode);
    // No question and no progress line where no one is watching; a kept
    // backup is the reason the file stays unrepaired, in the library's words.
    if (status == QLatin1String("Fixed")) {
        QCOMPARE(run.errors, QString());
    } else {
        const QString start = problem(path, "could not back up: ").chopped(1);
        QVERIFY2(run.errors.startsWith(start) && run.errors.size() > start.size() + 1
                         && run.errors.count(QLatin1Char('\n')) == 1,
                 qPrintable(run.errors));
    }
    if (injected.contains(QLatin1String("EIO")))
        QVERIFY2(run.errors.contains(QLatin1String("Input/output error")), qPrintable(run.errors));
    QCOMPARE(readFile(path) == needsRepair, status != QLatin1String("Fixed"));
    QCOMPARE(QFile::exists(backup), !backupAfter.isNull());
    if (!backupAfter.isNull())
        QCOMPARE(readFile(backup), backupAfter);
    const QStringList temporary
            = QDir(m_dir->path()).entryList({ QStringLiteral(".sonarell-*.tmp") }, QDir::Files | QDir::Hidden);
    QVERIFY2(temporary.isEmpty(), qPrintable(temporary.join(QLatin1Char(' '))));
}

void TestCli::sameFileTwice_data()
{
    QTest::addColumn<QString>("jobs");
    QTest::addColumn<QString>("secondName"); // the same file, spelt as given

    QTest::newRow("one job") << "1" << "demo.swf";
    QTest::newRow("four jobs") << "4" << "demo.swf";
    QTest::newRow("one job, two spellings") << "1" << "./demo.swf";
    QTest::newRow("four jobs, two spellings") << "4" << "./demo.swf";
}

void TestCli::sameFileTwice()
{
    QFETCH(QString, jobs);
    QFETCH(QString, secondName);

    // The file is listed once, under the name given first: repaired,
    // reported and counted once, however many files are in hand at once.
    const QString path = write("demo.swf", needsRepair);
    const QString second = pathFor(secondName);

    const CliRun run = runCli({ "--fix", "--jobs", jobs, path, second });

    QCOMPARE(run.lines, QStringList({ line("Fixed", path) }));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.errors, QString());
    QCOMPARE(readFile(pathFor("demo_bk.swf")), needsRepair);

    // A file and its folder: the folder's other files are listed, the file
    // not again.
    write("dup/a.swf", needsRepair);
    write("dup/b.swf", needsRepair);
    const CliRun folder = runCli({ "--fix", "--jobs", jobs, pathFor("dup/a.swf"), pathFor("dup") });
    QCOMPARE(folder.lines, QStringList({ line("Fixed", pathFor("dup/a.swf")), line("Fixed", pathFor("dup/b.swf")) }));
    QCOMPARE(folder.errors, QStringLiteral("2 files: 2 repaired; 0 failed\n"));
}

void TestCli::folderWalk()
{
    const QString folder = pathFor("videos");
    const QString a = write("videos/A.SWF", needsRepair);
    const QString b = write("videos/b.swf", noAudio);
    const QString x = write("videos/Beta/x.swf", repairFails);
    const QString d = write("videos/c/d.swf", damagedRecording().end().compressed());
    const QString e = write("videos/c/E.swf", markedFixed);
    write("videos/notes.txt", "not listed");
    write("videos/old.swf.bak", needsRepair);
    QVERIFY(QDir().mkpath(pathFor("videos/empty")));

    // Names in any letter case, folders walked where their names sort, depth
    // first: the order of a drop on the window.
    const CliRun analysis = runCli({ folder });
    QCOMPARE(analysis.lines, QStringList({ line("Not fixed", a), line("No Audio found", b), line("Not fixed", x),
                                           line("Not fixed", d), line("Fixed", e) }));
    QCOMPARE(analysis.exitCode, 0);

    // One failure does not stop the run, but shows in the exit status.
    const CliRun fix = runCli({ "--fix", "--no-backup", folder });
    QCOMPARE(fix.lines, QStringList({ line("Fixed", a), line("No Audio found", b), line("Fix failed", x),
                                      line("Fixed", d), line("Fixed", e) }));
    QCOMPARE(fix.exitCode, 1);
    const QStringList errors = fix.errors.split(QLatin1Char('\n'));
    QCOMPARE(errors.size(), 3);
    QVERIFY2(errors.at(0).startsWith(problem(x, "fix failed: ").chopped(1)), qPrintable(errors.at(0)));
    QCOMPARE(errors.at(1), "5 files: 2 repaired, 1 already repaired, 1 no audio, 1 fix failed; 1 failed");
    QCOMPARE(readFile(x), repairFails);
    QCOMPARE(readFile(pathFor("videos/old.swf.bak")), needsRepair);
}

void TestCli::makeFiles(const Files &files) const
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (it.key().endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir().mkpath(pathFor(it.key())));
        } else if (it.key().contains(QLatin1Char('%'))) {
            QVERIFY(QDir().mkpath(QFileInfo(pathFor(it.key())).path()));
            const QByteArray raw = QFile::encodeName(m_dir->path()) + '/' + QByteArray::fromPercentEncoding(it.key().toUtf8());
            std::FILE *file = std::fopen(raw.constData(), "wb");
            QVERIFY(file);
            m_rawNames.append(raw);
            const bool written = std::fwrite(it.value().constData(), 1, size_t(it.value().size()), file)
                    == size_t(it.value().size());
            QVERIFY(std::fclose(file) == 0 && written);
        } else {
            write(it.key(), it.value());
        }
    }
}

void TestCli::runs_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QStringList>("earlier"); // the arguments of a run before; empty: none
    QTest::addColumn<QStringList>("locked");  // made unreadable; the run is then made as "nobody"
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QStringList>("err"); // lines; a trailing "{reason}" stands for any text
    QTest::addColumn<bool>("writes");     // whether the run may change any file

    const Files talks { { "talks/a.swf", needsRepair }, { "talks/b.swf", needsRepair } };
    const Files withBackup { { "talks/a.swf", needsRepair }, { "talks/a_bk.swf", needsRepair } };
    const QString notFound = "No such file or directory";
#ifdef Q_OS_WIN
    // Windows finds no path through a file, rather than a file that is no folder.
    const QString notADirectory = notFound;
#else
    const QString notADirectory = "Not a directory";
#endif

    QTest::newRow("missing file")
            << Files() << QStringList() << QStringList() << QStringList { "{dir}/missing.swf" } << 1 << QStringList()
            << QStringList { "sonarell-cli: {dir}/missing.swf: " + notFound } << false;
    QTest::newRow("mistyped folder")
            << talks << QStringList() << QStringList() << QStringList { "--fix", "{dir}/talkz" } << 1
            << QStringList() << QStringList { "sonarell-cli: {dir}/talkz: " + notFound } << false;
    QTest::newRow("missing beside a file")
            << talks << QStringList() << QStringList()
            << QStringList { "{dir}/talks/a.swf", "{dir}/talks/nope.swf" } << 1
            << QStringList { "Not fixed\t{dir}/talks/a.swf" }
            << QStringList { "sonarell-cli: {dir}/talks/nope.swf: " + notFound } << false;
    QTest::newRow("file taken for a folder")
            << talks << QStringList() << QStringList() << QStringList { "{dir}/talks/a.swf/" } << 1
            << QStringList() << QStringList { "sonarell-cli: {dir}/talks/a.swf/: " + notADirectory } << false;
    QTest::newRow("empty folder")
            << Files { { "empty/", {} } } << QStringList() << QStringList() << QStringList { "--fix", "{dir}/empty" }
            << 0 << QStringList() << QStringList() << false;
    QTest::newRow("one file, no summary")
            << Files { { "talks/a.swf", needsRepair } } << QStringList() << QStringList()
            << QStringList { "{dir}/talks" } << 0 << QStringList { "Not fixed\t{dir}/talks/a.swf" }
            << QStringList() << false;
    // The earlier run made a_bk.swf and b_bk.swf: this one neither repairs
    // them nor backs them up again.
    QTest::newRow("folder fixed before")
            << talks << QStringList { "--fix", "{dir}/talks" } << QStringList()
            << QStringList { "--fix", "{dir}/talks" } << 0
            << QStringList { "Fixed\t{dir}/talks/a.swf", "Fixed\t{dir}/talks/b.swf" }
            << QStringList { "2 files: 2 already repaired; 0 failed; 2 backups skipped" } << false;
    QTest::newRow("backup named as a path")
            << withBackup << QStringList() << QStringList()
            << QStringList { "{dir}/talks", "{dir}/talks/a_bk.swf" } << 0
            << QStringList { "Not fixed\t{dir}/talks/a.swf", "Not fixed\t{dir}/talks/a_bk.swf" }
            << QStringList { "2 files: 2 not fixed; 0 failed; 1 backup skipped" } << false;
    QTest::newRow("--include-backups")
            << withBackup << QStringList() << QStringList() << QStringList { "--include-backups", "{dir}/talks" }
            << 0 << QStringList { "Not fixed\t{dir}/talks/a.swf", "Not fixed\t{dir}/talks/a_bk.swf" }
            << QStringList { "2 files: 2 not fixed; 0 failed" } << false;
    QTest::newRow("backup without its file is a file")
            << Files { { "talks/old_bk.swf", needsRepair } } << QStringList() << QStringList()
            << QStringList { "{dir}/talks" } << 0 << QStringList { "Not fixed\t{dir}/talks/old_bk.swf" }
            << QStringList() << false;
    QTest::newRow("unreadable folder named")
            << talks << QStringList() << QStringList { "talks" } << QStringList { "{dir}/talks" } << 1
            << QStringList() << QStringList { "sonarell-cli: {dir}/talks: Permission denied" } << false;
    QTest::newRow("unreadable folder inside")
            << Files { { "talks/a.swf", needsRepair }, { "talks/locked/b.swf", needsRepair } } << QStringList()
            << QStringList { "talks/locked" } << QStringList { "{dir}/talks" } << 1
            << QStringList { "Not fixed\t{dir}/talks/a.swf" }
            << QStringList { "sonarell-cli: {dir}/talks/locked: Permission denied" } << false;
    QTest::newRow("unreadable file")
            << talks << QStringList() << QStringList { "talks/b.swf" } << QStringList { "{dir}/talks/b.swf" } << 1
            << QStringList() << QStringList { "sonarell-cli: {dir}/talks/b.swf: Permission denied" } << false;
    QTest::newRow("--quiet")
            << Files { { "talks/a.swf", needsRepair }, { "talks/cut.swf", repairFails }, { "talks/s.swf", noAudio } }
            << QStringList() << QStringList()
            << QStringList { "--fix", "-q", "--no-backup", "{dir}/talks", "{dir}/gone.swf" } << 1
            << QStringList { "Fix failed\t{dir}/talks/cut.swf" }
            << QStringList { "sonarell-cli: {dir}/gone.swf: " + notFound,
                             "sonarell-cli: {dir}/talks/cut.swf: fix failed: {reason}" }
            << true;
    QTest::newRow("--quiet, nothing wrong")
            << talks << QStringList() << QStringList() << QStringList { "--quiet", "{dir}/talks" } << 0
            << QStringList() << QStringList() << false;
#ifdef Q_OS_UNIX
    // Names that would break a line, or read as another name, are escaped.
    QTest::newRow("escaped names")
            << Files { { "odd/new\nline.swf", needsRepair }, { "odd/back\\slash.swf", needsRepair },
                       { "odd/tab\t.swf", needsRepair }, { QString::fromUtf8("odd/talk\u202Egpj.swf"), needsRepair } }
            << QStringList() << QStringList() << QStringList { "{dir}/odd" } << 0
            << QStringList { "Not fixed\t{dir}/odd/back\\\\slash.swf", "Not fixed\t{dir}/odd/new\\nline.swf",
                             "Not fixed\t{dir}/odd/tab\\t.swf", "Not fixed\t{dir}/odd/talk\\u202egpj.swf" }
            << QStringList { "4 files: 4 not fixed; 0 failed" } << false;
    // A file beneath a folder that cannot be read is an error with the
    // system's reason, not a verdict on what it holds.
    QTest::newRow("unreadable file inside a folder")
            << talks << QStringList() << QStringList { "talks/b.swf" } << QStringList { "{dir}/talks" } << 1
            << QStringList { "Not fixed\t{dir}/talks/a.swf", "Fix failed\t{dir}/talks/b.swf" }
            << QStringList { "sonarell-cli: {dir}/talks/b.swf: fix failed: the file could not be opened: Permission denied",
                             "2 files: 1 not fixed, 1 fix failed; 1 failed" }
            << false;
    // A restore reports what it could not look at, as a repair does.
    QTest::newRow("restore over a folder that cannot be listed")
            << Files { { "talks/a.swf", needsRepair }, { "talks/closed/c.swf", needsRepair } } << QStringList()
            << QStringList { "talks/closed" } << QStringList { "--restore", "{dir}/talks" } << 1
            << QStringList { "Not restored\t{dir}/talks/closed" }
            << QStringList { "sonarell-cli: {dir}/talks/closed: could not restore: Permission denied" } << false;
    QTest::newRow("name not in the system's encoding")
            << Files { { "odd/a.swf", needsRepair }, { "odd/%FFname.swf", needsRepair } } << QStringList()
            << QStringList() << QStringList { "{dir}/odd" } << 1 << QStringList { "Not fixed\t{dir}/odd/a.swf" }
            << QStringList { "sonarell-cli: {dir}/odd/\\xffname.swf: {reason}" } << false;
#endif
}

void TestCli::runs()
{
    QFETCH(Files, files);
    QFETCH(QStringList, earlier);
    QFETCH(QStringList, locked);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QStringList, out);
    QFETCH(QStringList, err);
    QFETCH(bool, writes);

    Launch launch;
    if (!locked.isEmpty()) {
        if (!canRunAsNobody())
            QSKIP("needs root and setpriv to run the program as another user");
        launch.asNobody = true;
        // Everything but the locked entries must be open to that user.
        QVERIFY(QFile::setPermissions(m_dir->path(), QFile::permissions(m_dir->path()) | QFile::ReadOther
                                                             | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
    }
    makeFiles(files);
    const QString dir = QDir::toNativeSeparators(m_dir->path());
    if (!earlier.isEmpty())
        QCOMPARE(runCli(placed(earlier, dir)).exitCode, 0);
    for (const QString &name : std::as_const(locked))
        QVERIFY(QFile::setPermissions(pathFor(name), QFileDevice::Permissions()));
    const auto before = snapshot(m_dir->path());

    const CliRun run = runCli(placed(arguments, dir), launch);

    for (const QString &name : std::as_const(locked))
        QFile::setPermissions(pathFor(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(run.lines, listedLines(out, dir));
    QStringList errors = run.errors.split(QLatin1Char('\n'));
    QCOMPARE(errors.takeLast(), QString()); // every message ends its line
    const QStringList expected = placed(err, dir);
    QCOMPARE(errors.size(), expected.size());
    for (qsizetype i = 0; i < errors.size(); ++i) {
        // A message names an argument as given and a file found in a folder
        // as the system spells it; on Windows the spellings differ in their
        // separators alone.
        const QString &want = expected.at(i);
        const QString &said = errors.at(i);
        if (want.endsWith(QLatin1String("{reason}"))) {
            const QString start = want.chopped(8);
            QVERIFY2(QDir::toNativeSeparators(said).startsWith(QDir::toNativeSeparators(start))
                             && said.size() > start.size(),
                     qPrintable(said));
        } else {
            QCOMPARE(said, want);
        }
    }
    QCOMPARE(run.exitCode, exitCode);
    if (!writes)
        QCOMPARE(snapshot(m_dir->path()), before);
}

void TestCli::restore_data()
{
    QTest::addColumn<QByteArray>("backup"); // empty: none
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<bool>("restored");
    QTest::addColumn<bool>("backupAfter");

    const QString notRestored = "sonarell-cli: {dir}/talks/a.swf: could not restore: ";
    QTest::newRow("backup's bytes back, backup kept")
            << needsRepair << QStringList { "--restore", "{dir}/talks/a.swf" } << 0
            << QStringList { "Restored\t{dir}/talks/a.swf" } << QString() << true << true;
    QTest::newRow("backup removed when asked")
            << needsRepair << QStringList { "--restore", "--remove-backups", "{dir}/talks/a.swf" } << 0
            << QStringList { "Restored\t{dir}/talks/a.swf" } << QString() << true << false;
    QTest::newRow("a folder restores the files with backups")
            << needsRepair << QStringList { "--restore", "{dir}/talks" } << 0
            << QStringList { "Restored\t{dir}/talks/a.swf" } << QString() << true << true;
    QTest::newRow("missing backup") << QByteArray() << QStringList { "--restore", "{dir}/talks/a.swf" } << 1
                                    << QStringList { "Not restored\t{dir}/talks/a.swf" }
                                    << notRestored + "there is no backup a_bk.swf beside it" << false << false;
    QTest::newRow("backup that is not a recording")
            << QByteArray("a shopping list") << QStringList { "--restore", "{dir}/talks/a.swf" } << 1
            << QStringList { "Not restored\t{dir}/talks/a.swf" }
            << notRestored + "the backup a_bk.swf is not a whole recording: it does not parse whole to its End tag"
            << false << true;
    // Each file's line says whether it was restored; a run of several files
    // ends with their count, and fails when one was not restored.
    QTest::newRow("two files, one without a backup")
            << needsRepair << QStringList { "--restore", "{dir}/talks/a.swf", "{dir}/talks/b.swf" } << 1
            << QStringList { "Restored\t{dir}/talks/a.swf", "Not restored\t{dir}/talks/b.swf" }
            << "sonarell-cli: {dir}/talks/b.swf: could not restore: there is no backup b_bk.swf beside it\n"
               "2 files: 1 restored, 1 not restored"
            << true << true;
    QTest::newRow("json, restored")
            << needsRepair << QStringList { "--restore", "--json", "{dir}/talks/a.swf" } << 0
            << QStringList { R"({"code":4,"path":"{dir}/talks/a.swf","restored":true,"status":"Not fixed"})" }
            << QString() << true << true;
    QTest::newRow("json, not restored")
            << QByteArray() << QStringList { "--restore", "--json", "{dir}/talks/a.swf" } << 1
            << QStringList { R"({"code":5,"path":"{dir}/talks/a.swf","reason":"there is no backup a_bk.swf beside it",)"
                             R"("restored":false,"status":"Fixed"})" }
            << notRestored + "there is no backup a_bk.swf beside it" << false << false;
}

// --restore undoes a repair made with a backup, or says why it cannot.
void TestCli::restore()
{
    QFETCH(QByteArray, backup);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QStringList, out);
    QFETCH(QString, err);
    QFETCH(bool, restored);
    QFETCH(bool, backupAfter);

    // A repaired file beside the backup its repair would have left.
    const QString file = write("talks/a.swf", needsRepair);
    QCOMPARE(runCli({ "--fix", "--no-backup", file }).exitCode, 0);
    const QByteArray repaired = readFile(file);
    QVERIFY(repaired != needsRepair);
    write("talks/b.swf", needsRepair);
    if (!backup.isEmpty())
        write("talks/a_bk.swf", backup);

    const QString dir = QDir::toNativeSeparators(m_dir->path());
    const CliRun run = runCli(placed(arguments, dir));
    QStringList expected;
    for (const QString &line : std::as_const(out))
        expected << placedNative(line, dir);
    QCOMPARE(run.lines, expected);
    QCOMPARE(run.errors, err.isEmpty() ? QString() : placedNative(err, dir) + QLatin1Char('\n'));
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(readFile(file), restored ? needsRepair : repaired);
    QCOMPARE(QFile::exists(pathFor("talks/a_bk.swf")), backupAfter);
    // Only the file with a backup is touched.
    QCOMPARE(readFile(pathFor("talks/b.swf")), needsRepair);
}

void TestCli::restoreRespectsReadOnly_data()
{
    QTest::addColumn<QString>("readOnly"); // which of the two has the attribute
    QTest::addColumn<bool>("restored");
    QTest::addColumn<QString>("err");

    QTest::newRow("read-only file") << "talks/a.swf" << false
                                    << "could not restore: the file is read-only (its read-only attribute is set)";
    // Windows keeps such a file from "del" as well: the user said it was
    // not to go.
    QTest::newRow("read-only backup, asked to remove it")
            << "talks/a_bk.swf" << true << "the backup could not be removed (Permission denied)";
}

// Windows' read-only attribute protects a file from a restore, and a backup
// from its removal after one; both are said, and the run fails.
void TestCli::restoreRespectsReadOnly()
{
#ifndef Q_OS_WIN
    QSKIP("the read-only attribute is Windows'; write protection on Linux is a row of tst_undosafety, which runs "
          "as the folder's own user");
#else
    QFETCH(QString, readOnly);
    QFETCH(bool, restored);
    QFETCH(QString, err);

    const QString file = write("talks/a.swf", needsRepair);
    QCOMPARE(runCli({ "--fix", file }).exitCode, 0);
    const QByteArray repaired = readFile(file);
    const QString held = pathFor(readOnly);
    QVERIFY(QFile::setPermissions(held, QFile::ReadOwner | QFile::ReadUser | QFile::ReadGroup | QFile::ReadOther));
    const auto writable
            = qScopeGuard([&held] { QFile::setPermissions(held, QFile::permissions(held) | QFile::WriteOwner); });

    const CliRun run = runCli({ "--restore", "--remove-backups", file });
    QCOMPARE(run.lines, QStringList { (restored ? "Restored\t" : "Not restored\t") + file });
    QCOMPARE(run.errors, "sonarell-cli: " + file + ": " + err + "\n");
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(readFile(file), restored ? needsRepair : repaired);
    QVERIFY(QFile::exists(pathFor("talks/a_bk.swf")));
#endif
}

void TestCli::onlyARepairRemovesLeftovers_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("stale"); // long unwritten, or just written
    QTest::addColumn<bool>("removed");

    // A look writes and removes nothing, even where finding out whether the
    // file may be replaced makes a trial file beside it (Windows, always).
    QTest::newRow("dry run, stale leftover") << QStringList {} << true << false;
    QTest::newRow("repair, stale leftover") << QStringList { "--fix" } << true << true;
    QTest::newRow("repair, fresh leftover") << QStringList { "--fix" } << false << false;
    QTest::newRow("restore (it saves into the folder), stale leftover") << QStringList { "--restore" } << true << true;
}

// What a killed run left beside a recording is removed only by a run that
// writes there, and only once it has lain unwritten long enough.
void TestCli::onlyARepairRemovesLeftovers()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, stale);
    QFETCH(bool, removed);

    const QString file = write("talks/a.swf", needsRepair);
    if (arguments.contains("--restore"))
        QCOMPARE(runCli({ "--fix", file }).exitCode, 0);
    const QString leftover = write("talks/.sonarell-0123456789ab.tmp", "what a killed run left");
    if (stale)
        QCOMPARE(makeLeftoversStale(pathFor("talks")), QStringList { QDir::fromNativeSeparators(leftover) });

    const CliRun run = runCli(arguments + QStringList { file });
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    QCOMPARE(QFile::exists(leftover), !removed);
}

void TestCli::jobsGiveTheSameRun()
{
    // Two copies of one folder of mixed files, each repaired with a
    // different number of jobs: the same lines in the same order, the same
    // summary and the same files afterwards.
    const Files mixed { { "needs.swf", needsRepair },
                        { "b/packed.swf", damagedRecording().end().compressed() },
                        { "b/cut.swf", repairFails },
                        { "c.swf", markedFixed },
                        { "d.swf", noAudio },
                        { "e.txt", "not listed" },
                        { "f.swf", needsRepair },
                        { "g.swf", "not an SWF" },
                        { "h/i/j.swf", needsRepair } };
    QMap<QString, CliRun> runs;
    QMap<QString, QMap<QString, QByteArray>> after;
    for (const QString &jobs : { QStringLiteral("1"), QStringLiteral("4") }) {
        Files copy;
        for (auto it = mixed.cbegin(); it != mixed.cend(); ++it)
            copy.insert(jobs + "/" + it.key(), it.value());
        makeFiles(copy);
        const QString folder = pathFor(jobs);
        CliRun run = runCli({ "--fix", "--jobs", jobs, folder });
        run.lines.replaceInStrings(folder, "FOLDER");
        run.errors.replace(folder, "FOLDER");
        runs.insert(jobs, run);
        after.insert(jobs, snapshot(folder));
    }
    QCOMPARE(runs["1"].lines.size(), 8);
    QCOMPARE(runs["4"].lines, runs["1"].lines);
    QCOMPARE(runs["4"].errors, runs["1"].errors);
    QCOMPARE(runs["4"].exitCode, runs["1"].exitCode);
    QCOMPARE(after["4"], after["1"]);
}

void TestCli::writeError_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("files");
    // The line after the error, empty for none; starting with '^', a pattern
    // that captures the files processed, repaired and not processed.
    QTest::addColumn<QString>("summary");

    // The run stops when its output is lost: what it did next would go
    // unreported. An analysis goes on ahead of its reports by at most what
    // a run keeps in hand (128 files), so some of 300 are never analysed.
    const QString stopped = R"(^(\d+) files?: (\d+) not fixed; 0 failed; (\d+) files? not analysed\n$)";
    QTest::newRow("analysis") << QStringList { "--jobs", "1", "{dir}" } << 300 << stopped;
    QTest::newRow("json") << QStringList { "-j1", "--json", "{dir}" } << 300 << stopped;
    // A repair keeps the files whose new bytes wait for the disk in hand
    // and starts others meanwhile; those in hand are finished, no more. So
    // here too the run has more files than it keeps in hand: with fewer, a
    // loaded machine could let every one be in hand before the first line
    // is written.
    QTest::newRow("fix") << QStringList { "--fix", "-j1", "{dir}" } << 300
                         << R"(^(\d+) files?: (\d+) repaired; 0 failed; (\d+) files? not repaired\n$)";
    QTest::newRow("--help") << QStringList { "--help" } << 3 << QString();
}

void TestCli::writeError()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, files);
    QFETCH(QString, summary);
    if (!QFile::exists(QStringLiteral("/dev/full")))
        QSKIP("needs /dev/full");

    for (int i = 0; i < files; ++i)
        write(QStringLiteral("r%1.swf").arg(i, 3, 10, QLatin1Char('0')), needsRepair);
    Launch launch;
    launch.outputFile = QStringLiteral("/dev/full");

    const CliRun run = runCli(placed(arguments, m_dir->path()), launch);

    // Said once, however many lines were lost.
    const QString error = QStringLiteral("sonarell-cli: write error: No space left on device\n");
    if (summary.startsWith(QLatin1Char('^'))) {
        QVERIFY2(run.errors.startsWith(error), qPrintable(run.errors));
        const QRegularExpressionMatch match = QRegularExpression(summary).match(run.errors.mid(error.size()));
        QVERIFY2(match.hasMatch(), qPrintable(run.errors));
        const int done = match.captured(1).toInt();
        QCOMPARE(match.captured(2).toInt(), done);
        QVERIFY2(match.captured(3).toInt() > 0, "no file was left unprocessed");
        QCOMPARE(done + match.captured(3).toInt(), files);
    } else {
        QCOMPARE(run.errors, summary.isEmpty() ? error : error + summary + QLatin1Char('\n'));
    }
    QCOMPARE(run.exitCode, 1);
}

void TestCli::stopSignals_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitStatus");

    QTest::newRow("SIGINT") << int(SIGINT) << 130;
    QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
#ifdef SIGHUP
    QTest::newRow("SIGHUP") << int(SIGHUP) << 129;
#endif
}

void TestCli::stopSignals()
{
    QFETCH(int, signal);
    QFETCH(int, exitStatus);
#ifndef Q_OS_UNIX
    Q_UNUSED(signal);
    Q_UNUSED(exitStatus);
    QSKIP("POSIX signals only");
#else
    QCOMPARE(exitStatusForSignal(signal), exitStatus);

    struct sigaction before = {};
    QCOMPARE(::sigaction(signal, nullptr, &before), 0);
    {
        const StopSignals stop;
        QCOMPARE(StopSignals::received(), 0);
        // The first signal only raises the flag; the process goes on.
        QCOMPARE(::raise(signal), 0);
        QCOMPARE(StopSignals::received(), signal);
    }
    // Gone with the object: the flag cleared and the old action back.
    QCOMPARE(StopSignals::received(), 0);
    struct sigaction restored = {};
    QCOMPARE(::sigaction(signal, nullptr, &restored), 0);
    QVERIFY(restored.sa_handler == before.sa_handler);

    // The second signal ends the process the way the signal does by default.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        const StopSignals stop;
        ::raise(signal);
        ::raise(signal);
        ::_exit(0);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY2(WIFSIGNALED(status), "the second signal did not end the process");
    QCOMPARE(WTERMSIG(status), signal);

    // Once the run is over, the signal has nothing to stop: it is ignored,
    // also after the object has gone (the moment before the program ends).
    const pid_t finished = ::fork();
    QVERIFY(finished >= 0);
    if (finished == 0) {
        {
            const StopSignals stop;
            ignoreStopSignals();
        }
        ::raise(signal);
        ::_exit(0);
    }
    QCOMPARE(::waitpid(finished, &status, 0), finished);
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, "a stop after the run ended the program");
#endif
}

void TestCli::stoppedBySignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("notice"); // said at once, before the run ends

#ifdef Q_OS_UNIX
    QTest::newRow("SIGTERM") << int(SIGTERM) << QString();
    QTest::newRow("Ctrl+C") << int(SIGINT)
                            << "sonarell-cli: stopping after the files in hand (Ctrl+C again to end now)\n";
    QTest::newRow("SIGHUP, the terminal closed") << int(SIGHUP) << QString();
#endif
}

void TestCli::stoppedBySignal()
{
#ifndef Q_OS_UNIX
    QSKIP("POSIX signals only");
#else
    QFETCH(int, signal);
    QFETCH(QString, notice);
    // Enough files that the run is far from done when the signal comes: each
    // repair is flushed to the disk.
    constexpr int count = 500;
    Files files;
    for (int i = 0; i < count; ++i)
        files.insert(QStringLiteral("talks/r%1.swf").arg(i, 3, 10, QLatin1Char('0')), needsRepair);
    makeFiles(files);
    const QString folder = pathFor("talks");

    QProcess process;
    process.start(QStringLiteral(SONARELL_CLI), { "--fix", "--no-backup", "--jobs", "2", folder });
    process.closeWriteChannel();
    // Stopped once it has repaired a file, in the middle of the repairs.
    QVERIFY(process.waitForReadyRead(60000));
    ::kill(pid_t(process.processId()), signal);
    QVERIFY(process.waitForFinished(60000));

    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 128 + signal);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(out.endsWith(QLatin1Char('\n')), "a line was cut");
    QStringList lines = out.split(QLatin1Char('\n'));
    lines.removeLast();
    QVERIFY2(lines.size() < count, "the run was not stopped");
    // Counted as the progress line counts: every file here needs repair.
    QVERIFY2(errors.contains(QStringLiteral("interrupted; %1 of %2 files to repair not repaired")
                                     .arg(count - lines.size())
                                     .arg(count)),
             qPrintable(errors));
    QVERIFY2(notice.isEmpty() ? !errors.contains(QLatin1String("stopping after")) : errors.startsWith(notice),
             qPrintable(errors));

    // The files reported are repaired, every other one untouched: none was
    // left half written.
    const CliRun check = runCli({ folder });
    QCOMPARE(check.lines.size(), count);
    for (qsizetype i = 0; i < count; ++i) {
        const QString path = check.lines.at(i).section(QLatin1Char('\t'), 1);
        if (i < lines.size()) {
            QCOMPARE(lines.at(i), line("Fixed", path));
            QCOMPARE(check.lines.at(i), line("Fixed", path));
        } else {
            QCOMPARE(check.lines.at(i), line("Not fixed", path));
            QCOMPARE(readFile(path), needsRepair);
        }
    }
#endif
}

void TestCli::stoppedAtRandomMoments_data()
{
    // "SIGTERM"; "SIGKILL", which leaves whatever was in hand, files waiting
    // for their group's sync among them; or "reader gone": `| head -n N`
    // closes the pipe.
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("backups");

    QTest::newRow("SIGTERM, with backups") << "SIGTERM" << true;
    QTest::newRow("SIGTERM, without backups") << "SIGTERM" << false;
    QTest::newRow("SIGKILL, with backups") << "SIGKILL" << true;
    QTest::newRow("SIGKILL, without backups") << "SIGKILL" << false;
    QTest::newRow("reader gone, with backups") << "reader gone" << true;
    QTest::newRow("reader gone, without backups") << "reader gone" << false;
}

// Runs on two jobs stopped at random moments: every file is its original or
// its exact repair, every backup absent or complete, and the next run
// leaves no temporary file and repairs the rest.
void TestCli::stoppedAtRandomMoments()
{
#ifndef Q_OS_UNIX
    QSKIP("POSIX signals only");
#else
    QFETCH(QString, how);
    QFETCH(bool, backups);
    const bool kill = how == QLatin1String("SIGKILL");
    const bool term = how == QLatin1String("SIGTERM") || kill;

    // Kinds of recording, small and large, plain and compressed, and the
    // exact repair of each, from a run that nothing stopped.
    const QList<QByteArray> kinds { needsRepair, largeDamagedRecording().end().bytes(),
                                    largeDamagedRecording().end().compressed() };
    QList<QByteArray> repaired;
    for (qsizetype k = 0; k < kinds.size(); ++k)
        write(QStringLiteral("reference/k%1.swf").arg(k), kinds.at(k));
    QCOMPARE(runCli({ "--fix", "--no-backup", pathFor("reference") }).exitCode, 0);
    for (qsizetype k = 0; k < kinds.size(); ++k)
        repaired << readFile(pathFor(QStringLiteral("reference/k%1.swf").arg(k)));

    constexpr int rounds = 4;
    constexpr int count = 40;
    const QStringList noBackup = backups ? QStringList() : QStringList { "--no-backup" };
    int stopped = 0;
    for (int round = 0; round < rounds; ++round) {
        const QString name = QStringLiteral("round%1").arg(round);
        // The first round has far more files than a run keeps in hand (64),
        // so that when its first file is done many are still to start.
        const int files = round == 0 ? 200 : count;
        const auto fileName = [&](int i) { return QStringLiteral("%1/r%2").arg(name).arg(i, 3, 10, QLatin1Char('0')); };
        for (int i = 0; i < files; ++i)
            write(fileName(i) + ".swf", kinds.at(i % kinds.size()));
        const QString folder = pathFor(name);
        const QStringList arguments = QStringList { "--fix", "--jobs", "2" } + noBackup + QStringList { folder };

        QProcess process;
        if (term) {
            process.start(QStringLiteral(SONARELL_CLI), arguments);
        } else {
            // The reader takes a few lines and goes.
            const int lines = round == 0 ? 1 : QRandomGenerator::global()->bounded(1, files / 2);
            process.start(QStringLiteral("bash"),
                          QStringList { "-c", QStringLiteral("\"$0\" \"$@\" | head -n %1 >/dev/null; exit ${PIPESTATUS[0]}")
                                                      .arg(lines),
                                        SONARELL_CLI }
                                  + arguments);
        }
        process.closeWriteChannel();
        // Once the first file is done, so that most moments fall inside the
        // run, however fast the machine; in the first round at once, so
        // that at least one run is surely stopped with files still to do.
        if (term && process.waitForReadyRead(60000) && round > 0)
            process.waitForFinished(QRandomGenerator::global()->bounded(0, 60));
        if (term && process.state() == QProcess::Running)
            ::kill(pid_t(process.processId()), kill ? SIGKILL : SIGTERM);
        QVERIFY(process.state() == QProcess::NotRunning || process.waitForFinished(60000));
        if (kill) {
            stopped += process.exitStatus() == QProcess::CrashExit;
        } else {
            QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        }
        const int stoppedStatus = term ? 143 : 141;
        const QString errors = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(kill || process.exitCode() == 0 || process.exitCode() == stoppedStatus, qPrintable(errors));
        if (!kill && process.exitCode() == stoppedStatus) {
            ++stopped;
            QVERIFY2(errors.contains(term ? QStringLiteral("interrupted")
                                          : QStringLiteral("interrupted: the output was closed")),
                     qPrintable(errors));
        }

        for (int i = 0; i < files; ++i) {
            const QByteArray &original = kinds.at(i % kinds.size());
            const QByteArray now = readFile(pathFor(fileName(i) + ".swf"));
            QVERIFY2(now == original || now == repaired.at(i % kinds.size()), qPrintable(fileName(i)));
            const QString backup = pathFor(fileName(i) + "_bk.swf");
            QVERIFY2(!QFile::exists(backup) || (backups && readFile(backup) == original), qPrintable(backup));
        }

        // The next run finishes the work and leaves nothing behind. A kill
        // between a file's backup and its replacement leaves the file as it
        // was beside its complete backup, which that run may overwrite.
        const QStringList overwrite = kill ? QStringList { "--overwrite-backups" } : QStringList();
        makeLeftoversStale(folder);
        const CliRun next = runCli(QStringList { "--fix" } + noBackup + overwrite + QStringList { folder });
        QVERIFY2(next.exitCode == 0, qPrintable(next.errors));
        for (int i = 0; i < files; ++i)
            QCOMPARE(readFile(pathFor(fileName(i) + ".swf")), repaired.at(i % kinds.size()));
        const QStringList temporary
                = QDir(folder).entryList({ QStringLiteral(".sonarell-*.tmp") }, QDir::Files | QDir::Hidden);
        QVERIFY2(temporary.isEmpty(), qPrintable(temporary.join(QLatin1Char(' '))));
    }
    // The first round stops right after its first file; random moments
    // after it may fall after the end.
    QVERIFY2(stopped > 0, "no run was stopped");
#endif
}

namespace {
// The system calls a run made (Launch::traceFile), one a line.
class Trace
{
public:
    explicit Trace(const QString &file)
        : m_lines(QString::fromUtf8(readFile(file)).split(QLatin1Char('\n')))
    {
    }
    // The first line from from on that matches, or -1.
    qsizetype find(qsizetype from, const std::function<bool(const QString &)> &matches) const
    {
        for (qsizetype i = from; i < m_lines.size(); ++i) {
            if (matches(m_lines.at(i)))
                return i;
        }
        return -1;
    }

private:
    QStringList m_lines;
};

// A rename to path, an unlink of path, a sync of the folder (strace -y shows
// a descriptor's path after it).
std::function<bool(const QString &)> renameTo(const QString &path)
{
    return [target = QLatin1Char('"') + path + QLatin1Char('"')](const QString &call) {
        return call.contains(QLatin1String("rename")) && call.contains(target);
    };
}
std::function<bool(const QString &)> unlinkOf(const QString &path)
{
    return [target = QLatin1Char('"') + path + QLatin1Char('"')](const QString &call) {
        return call.contains(QLatin1String("unlink")) && call.contains(target);
    };
}
std::function<bool(const QString &)> syncOf(const QString &folder)
{
    return [descriptorPath = QLatin1Char('<') + folder + QLatin1String(">)")](const QString &call) {
        return call.contains(QLatin1String("sync(")) && call.contains(descriptorPath);
    };
}

// Rows for a batch with and without backups.
void addBackupRows()
{
    QTest::addColumn<bool>("backups");
    QTest::newRow("with backups") << true;
    QTest::newRow("without backups") << false;
}
} // namespace

void TestCli::groupSyncThatFails_data()
{
    addBackupRows();
}

// The files of a batch are synced as groups. Here every sync fails (strace
// counts calls per thread, so one sync of a run cannot be picked out; that a
// failure fails exactly its own group is tst_syncgroup's): no file is
// replaced, each says why, and no temporary file or half backup is left.
void TestCli::groupSyncThatFails()
{
    QFETCH(bool, backups);
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
        QSKIP("needs strace to make a sync fail");
    constexpr int count = 30;
    for (int i = 0; i < count; ++i)
        write(QStringLiteral("run/r%1.swf").arg(i, 2, 10, QLatin1Char('0')), needsRepair);
    Launch launch;
    // The ring that submits a group's syncs together is refused too, as a
    // kernel without io_uring refuses it: every sync is then an fdatasync,
    // which strace can fail.
    launch.injectFailure = QStringLiteral("fdatasync,io_uring_setup:error=EIO");
    const QStringList noBackup = backups ? QStringList() : QStringList { "--no-backup" };
    const CliRun run = runCli(QStringList { "--fix", "--jobs", "2" } + noBackup + QStringList { pathFor("run") }, launch);

    QCOMPARE(run.exitCode, 1);
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("run/r%1").arg(i, 2, 10, QLatin1Char('0'));
        QCOMPARE(readFile(pathFor(name + ".swf")), needsRepair);
        // A backup that could not be made durable is not left either.
        QVERIFY2(!QFile::exists(pathFor(name + "_bk.swf")), qPrintable(name));
        QVERIFY2(run.errors.contains(QRegularExpression(QRegularExpression::escape(pathFor(name + ".swf"))
                                                        + QStringLiteral(": .*Input/output error"))),
                 qPrintable(run.errors));
    }
    const QStringList temporary
            = QDir(pathFor("run")).entryList({ QStringLiteral(".sonarell-*.tmp") }, QDir::Files | QDir::Hidden);
    QVERIFY2(temporary.isEmpty(), qPrintable(temporary.join(QLatin1Char(' '))));
}

void TestCli::backupIsOnTheDiskBeforeItsFileIsReplaced_data()
{
    addBackupRows();
}

// A backup is renamed into its folder before its file is repaired; where
// the file system does not keep renames in order (FAT, exFAT), a crash could
// keep the repair and lose the backup's name, and the next run would clear
// the backup away as a leftover. So the folder is synced between the two
// renames, and only when there is a backup to keep.
void TestCli::backupIsOnTheDiskBeforeItsFileIsReplaced()
{
    QFETCH(bool, backups);
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
        QSKIP("needs strace to see the order of the system calls");
    constexpr int count = 10;
    const auto name = [](int i) { return QStringLiteral("run/r%1").arg(i, 2, 10, QLatin1Char('0')); };
    for (int i = 0; i < count; ++i)
        write(name(i) + ".swf", needsRepair);
    Launch launch;
    launch.traceCalls = QStringLiteral("rename,renameat,renameat2,fsync,fdatasync");
    launch.traceFile = pathFor("trace.txt");
    const QStringList noBackup = backups ? QStringList() : QStringList { "--no-backup" };
    const CliRun run = runCli(QStringList { "--fix", "--jobs", "2" } + noBackup + QStringList { pathFor("run") }, launch);
    QCOMPARE(run.exitCode, 0);

    const Trace trace(launch.traceFile);
    const QString folder = QFileInfo(pathFor("run")).canonicalFilePath();
    for (int i = 0; i < count; ++i) {
        const qsizetype repaired = trace.find(0, renameTo(folder + QLatin1Char('/') + name(i).mid(4) + ".swf"));
        QVERIFY2(repaired >= 0, qPrintable(name(i)));
        if (!backups)
            continue;
        const qsizetype backup = trace.find(0, renameTo(folder + QLatin1Char('/') + name(i).mid(4) + "_bk.swf"));
        QVERIFY2(backup >= 0 && backup < repaired, qPrintable(name(i)));
        const qsizetype synced = trace.find(backup + 1, syncOf(folder));
        QVERIFY2(synced > backup && synced < repaired, qPrintable(name(i)));
    }
    if (!backups)
        QCOMPARE(trace.find(0, syncOf(folder)), qsizetype(-1));
}

// --restore --remove-backups removes the backup only once the restored file
// is in its place for good: the folder is synced between the two.
void TestCli::restoredFileIsOnTheDiskBeforeItsBackupGoes()
{
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
        QSKIP("needs strace to see the order of the system calls");
    const QString file = write("talks/a.swf", needsRepair);
    QCOMPARE(runCli({ "--fix", file }).exitCode, 0);
    Launch launch;
    launch.traceCalls = QStringLiteral("rename,renameat,renameat2,unlink,unlinkat,fsync,fdatasync");
    launch.traceFile = pathFor("trace.txt");
    QCOMPARE(runCli({ "--restore", "--remove-backups", file }, launch).exitCode, 0);
    QCOMPARE(readFile(file), needsRepair);
    QVERIFY(!QFile::exists(pathFor("talks/a_bk.swf")));

    const Trace trace(launch.traceFile);
    const QString folder = QFileInfo(pathFor("talks")).canonicalFilePath();
    const qsizetype restored = trace.find(0, renameTo(folder + QStringLiteral("/a.swf")));
    const qsizetype synced = trace.find(restored + 1, syncOf(folder));
    const qsizetype removed = trace.find(0, unlinkOf(folder + QStringLiteral("/a_bk.swf")));
    QVERIFY(restored >= 0);
    QVERIFY2(synced > restored && removed > synced,
             qPrintable(QStringLiteral("%1 %2 %3").arg(restored).arg(synced).arg(removed)));
}

// A folder's listing tells how the folder spells each of its names, so a
// repair of its files asks for none under another spelling: each such look
// is a search of the folder, under a lock that the other files' work waits
// for. (A name that the folder does not list as given is looked up; see
// tst_removabledrives.)
void TestCli::folderNamesAreTakenAsListed()
{
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
        QSKIP("needs strace to see the names looked up");
    const QStringList names { "Talk.swf", "lesson.swf", "NOTES.swf" };
    for (const QString &name : names)
        write("run/" + name, needsRepair);
    Launch launch;
    launch.traceCalls = QStringLiteral("%file");
    launch.traceFile = pathFor("trace.txt");
    QCOMPARE(runCli({ "--fix", "--jobs", "2", pathFor("run") }, launch).exitCode, 0);

    const Trace trace(launch.traceFile);
    for (const QString &name : names) {
        QVERIFY(readFile(pathFor("run/" + name)) != needsRepair);
        QString flipped = name;
        for (QChar &c : flipped)
            c = c.isUpper() ? c.toLower() : c.toUpper();
        const qsizetype looked
                = trace.find(0, [&flipped](const QString &call) { return call.contains(QLatin1Char('/') + flipped); });
        QVERIFY2(looked < 0, qPrintable(flipped));
    }
}

void TestCli::escapes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("rawName"); // null: escape path
    QTest::addColumn<QString>("escaped");

    QTest::newRow("plain") << QString::fromUtf8("/talks/caf\u00e9 1.swf") << QByteArray()
                           << QString::fromUtf8("/talks/caf\u00e9 1.swf");
    QTest::newRow("line ends and tab") << "a\nb\rc\td.swf" << QByteArray() << "a\\nb\\rc\\td.swf";
    QTest::newRow("other controls") << QString("a\x01" "b\x7f.swf") << QByteArray() << "a\\x01b\\x7f.swf";
    // Shown raw, these reorder the name around them: "talk<U+202E>gpj.swf"
    // would read as "talkfws.jpg".
    QTest::newRow("right-to-left override") << QString::fromUtf8("talk\u202Egpj.swf") << QByteArray()
                                            << "talk\\u202egpj.swf";
    QTest::newRow("bidirectional marks, embeddings and isolates")
            << QString::fromUtf16(u"\u061C\u200E\u200F\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069.swf")
            << QByteArray()
            << "\\u061c\\u200e\\u200f\\u202a\\u202b\\u202c\\u202d\\u2066\\u2067\\u2068\\u2069.swf";
    QTest::newRow("C1 control") << QString::fromUtf16(u"a\u0085b.swf") << QByteArray() << "a\\u0085b.swf";
    // Neighbours of the escaped ranges are ordinary letters and punctuation.
    QTest::newRow("near the escaped ranges")
            << QString::fromUtf16(u"\u00a0\u061b\u200d\u2010\u2029\u202f\u2065\u206a.swf") << QByteArray()
            << QString::fromUtf16(u"\u00a0\u061b\u200d\u2010\u2029\u202f\u2065\u206a.swf");
    QTest::newRow("override in a raw name") << QString() << QByteArray("\xe2\x80\xae\xff.swf") << "\\u202e\\xff.swf";
#ifdef Q_OS_WIN
    QTest::newRow("separator") << "C:\\talks\\a.swf" << QByteArray() << "C:\\talks\\a.swf";
#else
    QTest::newRow("backslash") << "/talks/a\\nb.swf" << QByteArray() << "/talks/a\\\\nb.swf";
#endif
    QTest::newRow("invalid byte") << QString() << QByteArray("\xff" "name.swf") << "\\xffname.swf";
    QTest::newRow("valid UTF-8 kept") << QString() << QByteArray("caf\xc3\xa9\xff.swf")
                                      << QString::fromUtf8("caf\u00e9\\xff.swf");
    QTest::newRow("sequence cut short") << QString() << QByteArray("a\xe2\x82.swf") << "a\\xe2\\x82.swf";
    QTest::newRow("overlong form") << QString() << QByteArray("\xc0\xaf.swf") << "\\xc0\\xaf.swf";
    QTest::newRow("surrogate") << QString() << QByteArray("\xed\xa0\x80.swf") << "\\xed\\xa0\\x80.swf";
    QTest::newRow("newline in a raw name") << QString() << QByteArray("\xfe\n.swf") << "\\xfe\\n.swf";
}

void TestCli::escapes()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, rawName);
    QFETCH(QString, escaped);

    QCOMPARE(rawName.isNull() ? escapedPath(path) : escapedName(rawName), escaped);
}

void TestCli::json_data()
{
    QTest::addColumn<QByteArray>("swf");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("backupExists");
    // The first file's object, without its path; a reason given as "" stands
    // for any text but an empty one, since the words are the library's.
    QTest::addColumn<QVariantMap>("first");

    // The recording needing repair delivers 1, 3 and 8 whole MP3 frames by
    // the ends of its three SWF frames at 15 fps, where the timing places 2,
    // 5 and 7: -1, -2 and +1 frames of 1152 samples at 44100 Hz, so at most
    // -52.2 ms at 2/15 s and +26.1 ms at the end. Repaired, it keeps to the
    // picture; so does the recording marked as repaired (2 frames placed, 2
    // delivered, by 1/15 s).
    const QVariantMap before { { "max", -52.2 }, { "at_s", 0.13 }, { "end", 26.1 } };
    const QVariantMap none { { "max", 0 }, { "at_s", 0.07 }, { "end", 0 } };
    QTest::newRow("analysis") << needsRepair << QStringList() << false
                              << QVariantMap { { "code", 4 }, { "status", "Not fixed" }, { "repaired", false },
                                               { "drift_ms", before } };
    QTest::newRow("fix") << needsRepair << QStringList { "--fix", "--no-backup" } << false
                         << QVariantMap { { "code", 5 }, { "status", "Fixed" }, { "repaired", true },
                                          { "drift_ms", before }, { "verified", true }, { "drift_after_ms", none } };
    QTest::newRow("already repaired")
            << markedFixed << QStringList { "--fix", "--no-backup" } << false
            << QVariantMap { { "code", 5 }, { "status", "Fixed" }, { "repaired", false }, { "drift_ms", none } };
    // A dry run says what the repair would refuse (here a file cut short,
    // whose sound cannot be read whole); the status stays "Not fixed".
    QTest::newRow("analysis of a file the repair would refuse")
            << repairFails << QStringList() << false
            << QVariantMap { { "code", 4 }, { "status", "Not fixed" }, { "repaired", false }, { "reason", "" } };
    QTest::newRow("backup kept")
            << needsRepair << QStringList { "--fix", "--keep-backups" } << true
            << QVariantMap { { "code", 7 }, { "status", "Could not back up" }, { "repaired", false }, { "reason", "" },
                             { "drift_ms", before } };
}

void TestCli::json()
{
    QFETCH(QByteArray, swf);
    QFETCH(QStringList, options);
    QFETCH(bool, backupExists);
    QFETCH(QVariantMap, first);

    // A name that needs escaping and a letter outside ASCII. Windows names
    // hold no quotes; there the path's backslashes need escaping.
#ifdef Q_OS_WIN
    const QString firstName = QString::fromUtf8("say h\u00e9");
#else
    const QString firstName = QString::fromUtf8("say \"h\u00e9\"");
#endif
    const QString firstPath = write(firstName + ".swf", swf);
    if (backupExists)
        write(firstName + "_bk.swf", oldBackup);
    const QString second = write("silent.swf", noAudio);

    const CliRun run = runCli(QStringList { "--json" } + options + QStringList { firstPath, second });

    QCOMPARE(run.exitCode, first.value("code") == 7 ? 1 : 0);
    QCOMPARE(run.lines.size(), 2);
    first.insert("path", firstPath);
    const QList<QVariantMap> expected {
        first,
        { { "path", second }, { "code", 2 }, { "status", "No Audio found" }, { "repaired", false } },
    };
    for (int i = 0; i < 2; ++i) {
        // Figures as they were rounded, not 0.13000000000000001.
        QVERIFY2(!run.lines.at(i).contains(QRegularExpression(QStringLiteral("[0-9]\\.[0-9]{4,}"))),
                 qPrintable(run.lines.at(i)));
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(run.lines.at(i).toUtf8(), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QVariantMap object = document.object().toVariantMap();
        if (expected.at(i).contains("reason")) {
            QVERIFY(!object.value("reason").toString().isEmpty());
            object.insert("reason", "");
        }
        QCOMPARE(object, expected.at(i));
    }
}

void TestCli::badUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown option") << QStringList { "--fix", "--fast", "PATH" } << "Unknown option 'fast'";
    QTest::newRow("no path") << QStringList { "--fix" } << "No PATH given";
    QTest::newRow("both backup answers")
            << QStringList { "--fix", "--overwrite-backups", "--keep-backups", "PATH" }
            << "--overwrite-backups and --keep-backups cannot be used together";
    QTest::newRow("restore and fix") << QStringList { "--restore", "--fix", "PATH" }
                                     << "--restore and --fix cannot be used together";
    QTest::newRow("backups removed without a restore")
            << QStringList { "--remove-backups", "PATH" } << "--remove-backups only goes with --restore";
    QTest::newRow("no jobs") << QStringList { "-j", "0", "PATH" } << "invalid number of jobs '0'";
    QTest::newRow("negative jobs") << QStringList { "--jobs", "-3", "PATH" } << "invalid number of jobs '-3'";
    QTest::newRow("jobs not a number") << QStringList { "--jobs=many", "PATH" } << "invalid number of jobs 'many'";
    QTest::newRow("jobs missing") << QStringList { "PATH", "--jobs" } << "Missing value after '--jobs'";
}

void TestCli::badUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    const QString path = write("demo.swf", needsRepair);
    arguments.replaceInStrings(QStringLiteral("PATH"), path);
    const auto before = snapshot(m_dir->path());

    const CliRun run = runCli(arguments);

    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.lines, QStringList());
    QVERIFY2(run.errors.startsWith("sonarell-cli: " + message), qPrintable(run.errors));
    QVERIFY(run.errors.contains("--help"));
    QCOMPARE(snapshot(m_dir->path()), before);
}

void TestCli::helpAndVersion_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QStringList>("expected"); // pieces the output must hold

    // The usage line names the program, not the path it was started by.
    const QStringList help { "Usage: sonarell-cli [options] PATH...",
                             "--fix",
                             "nothing is written",
                             "--no-backup",
                             "--overwrite-backups",
                             "--keep-backups",
                             "--include-backups",
                             "--json",
                             "-q, --quiet",
                             "-v, --verbose",
                             "--version",
                             "-j, --jobs <N>",
                             "(default: the number of cores)",
                             "Exit status",
                             "130 or 143",
                             "Examples:",
                             "sonarell-cli --fix talks/" };
    QTest::newRow("--help") << "--help" << help;
    QTest::newRow("-h") << "-h" << help;
    QTest::newRow("--help-all") << "--help-all" << help;
    const QStringList version { "sonarell-cli " SONARELL_VERSION };
    QTest::newRow("--version") << "--version" << version;
}

void TestCli::verboseLines_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("drift"); // the third field of the file's line

    // The figures of the json rows, rounded to whole milliseconds.
    QTest::newRow("analysis") << QStringList() << "Not fixed" << "drift max -52 ms at 0.1 s, end +26 ms";
    QTest::newRow("fix") << QStringList { "--fix", "--no-backup" } << "Fixed"
                         << "drift max -52 ms at 0.1 s, end +26 ms; after max 0 ms at 0.1 s, end 0 ms";
}

// -v adds the drift as a third field; a file without sound gets none, so
// that cut -f2 still gives the paths.
void TestCli::verboseLines()
{
    QFETCH(QStringList, options);
    QFETCH(QString, status);
    QFETCH(QString, drift);

    const QString path = write("demo.swf", needsRepair);
    const QString silent = write("silent.swf", noAudio);
    for (const QString &verbose : { QStringLiteral("-v"), QStringLiteral("--verbose") }) {
        const CliRun run = runCli(QStringList { verbose } + options + QStringList { path, silent });
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.lines, (QStringList { line(status, path) + '\t' + drift, line("No Audio found", silent) }));
        if (!options.isEmpty())
            QVERIFY(QFile::remove(path) && writeFile(path, needsRepair));
    }
}

void TestCli::dryRunForeseesRefusals_data()
{
    QTest::addColumn<QByteArray>("swf");

    const QByteArray id3 = QByteArray("ID3\x03\0\0\0\0\0\x0A", 10) + QByteArray(10, '\0');
    QTest::newRow("file cut short") << repairFails;
    QTest::newRow("sound that stops being MP3 frames")
            << SwfBuilder()
                       .recorderInfo("04.2.1")
                       .soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100)
                       .soundBlock(id3 + mp3Frames(0, 8))
                       .showFrame()
                       .soundBlock(QByteArray())
                       .showFrame()
                       .end()
                       .bytes();
}

// What --fix would refuse is said by the dry run's -v line beforehand, in the
// repair's own words, while the status stays "Not fixed".
void TestCli::dryRunForeseesRefusals()
{
    QFETCH(QByteArray, swf);

    const QString path = write("talk.swf", swf);
    const CliRun dry = runCli({ "-v", path });
    QCOMPARE(dry.exitCode, 0);
    QCOMPARE(dry.lines.size(), 1);
    const QString prefix = line("Not fixed", path) + QStringLiteral("\t");
    QVERIFY2(dry.lines.at(0).startsWith(prefix), qPrintable(dry.lines.at(0)));

    const CliRun fix = runCli({ "--fix", "--no-backup", path });
    QCOMPARE(fix.exitCode, 1);
    const QString failed = QStringLiteral("sonarell-cli: %1: fix failed: ").arg(path);
    QVERIFY2(fix.errors.startsWith(failed), qPrintable(fix.errors));
    const QString reason = fix.errors.mid(failed.size()).section(QLatin1Char('\n'), 0, 0);
    QVERIFY(!reason.isEmpty());
    QVERIFY2(dry.lines.at(0).endsWith(QStringLiteral("\trepair would be refused: ") + reason),
             qPrintable(dry.lines.at(0)));
    QCOMPARE(readFile(path), swf);
}

void TestCli::obstacleToTheReplacement_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    // A line of the output or of the messages that starts and ends so;
    // {path}: the file's path.
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");

    const QString reason = QStringLiteral("the file is immutable (chattr +i)");
    QTest::newRow("dry run") << QStringList { "-v" } << 0 << line("Not fixed", "{path}")
                             << QStringLiteral("\trepair would be refused: ") + reason;
    // The analysis before a repair leaves this to the repair, which says it.
    QTest::newRow("fix") << QStringList { "--fix", "-v" } << 1 << QStringLiteral("sonarell-cli: {path}: fix failed: ")
                         << reason;
}

// What stops the file being replaced, rather than its sound, is said by a dry
// run ahead and by the repair that it stops, and the file stays as it was.
void TestCli::obstacleToTheReplacement()
{
#ifndef Q_OS_LINUX
    QSKIP("chattr flags are Linux's");
#else
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, start);
    QFETCH(QString, end);

    if (::geteuid() != 0)
        QSKIP("setting chattr +i needs root");
    const QString path = write("talk.swf", needsRepair);
    AttributeFlags flags;
    if (!flags.add(path, FS_IMMUTABLE_FL))
        QSKIP("this file system keeps no chattr flags");
    const CliRun run = runCli(options + QStringList { path });
    QCOMPARE(run.exitCode, exitCode);
    const QString first = QString(start).replace(QStringLiteral("{path}"), path);
    const QStringList said = run.lines + run.errors.split(QLatin1Char('\n'));
    QVERIFY2(std::any_of(said.cbegin(), said.cend(),
                         [&](const QString &text) { return text.startsWith(first) && text.endsWith(end); }),
             qPrintable(said.join(QLatin1Char('\n'))));
    QCOMPARE(readFile(path), needsRepair);
    QVERIFY(!QFile::exists(path.chopped(4) + QStringLiteral("_bk.swf")));
#endif
}

void TestCli::helpAndVersion()
{
    QFETCH(QString, option);
    QFETCH(QStringList, expected);

    const CliRun run = runCli({ option });

    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.errors, QString());
    if (expected.size() == 1)
        QCOMPARE(run.lines, expected);
    const QString text = run.lines.join(QLatin1Char('\n'));
    for (const QString &piece : expected)
        QVERIFY2(text.contains(piece), qPrintable(piece));
    // Only this program's options: none of the toolkit's, which it does
    // not take.
    QVERIFY2(!text.contains(QLatin1String("--help-all")) && !text.contains(QLatin1String("Qt")), qPrintable(text));
}

// The manual page is made from --help on the build machine, so nothing in the
// help may depend on that machine: a build on two cores once printed
// "default: 2" into every user's manual page.
void TestCli::helpIsTheSameOnAnyMachine()
{
#ifdef Q_OS_LINUX
    if (QThread::idealThreadCount() < 2)
        QSKIP("this machine has one core, as the other run pretends");
    Launch oneCore;
    oneCore.oneCore = true;
    const CliRun onOne = runCli({ "--help" }, oneCore);
    QCOMPARE(onOne.exitCode, 0);
    QCOMPARE(onOne.lines, runCli({ "--help" }).lines);
#else
    QSKIP("needs taskset to run the program on fewer cores");
#endif
}

void TestCli::terminalAnswer_data()
{
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<bool>("replace");

    QTest::newRow("y") << QByteArray("y\n") << true;
    QTest::newRow("YES with spaces") << QByteArray("  YES \n") << true;
    QTest::newRow("n") << QByteArray("n\n") << false;
    QTest::newRow("just Enter") << QByteArray("\n") << false;
    QTest::newRow("something else") << QByteArray("yep\n") << false;
    QTest::newRow("end of input") << QByteArray() << false;
}

void TestCli::terminalAnswer()
{
    QFETCH(QByteArray, typed);
    QFETCH(bool, replace);

    QTextStream input(typed);
    QString shown;
    QTextStream prompt(&shown);

    QCOMPARE(askOnTerminal("/videos/demo_bk.swf", input, prompt), replace);
    QVERIFY2(shown.contains("\"/videos/demo_bk.swf\"") && shown.endsWith("[y/N] "), qPrintable(shown));
}

void TestCli::fewDescriptors_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("jobs");

    QTest::newRow("64 open files, 1 job") << 64 << "1";
    QTest::newRow("64 open files, 2 jobs") << 64 << "2";
    QTest::newRow("64 open files, 8 jobs") << 64 << "8";
    QTest::newRow("32 open files, 8 jobs") << 32 << "8";
}

// A run keeps no more files in hand than the descriptors it may open allow:
// under a low limit on open files, every file of a large folder is still
// repaired, none fails for "Too many open files" or is taken for what it is
// not because it could not be opened.
void TestCli::fewDescriptors()
{
    QFETCH(int, limit);
    QFETCH(QString, jobs);
    if (QStandardPaths::findExecutable(QStringLiteral("prlimit")).isEmpty())
        QSKIP("needs prlimit to lower the limit on open files");
    constexpr int count = 220;
    for (int i = 0; i < count; ++i)
        write(QStringLiteral("run/r%1.swf").arg(i, 3, 10, QLatin1Char('0')), needsRepair);
    Launch launch;
    launch.descriptorLimit = limit;
    const CliRun run = runCli({ "--fix", "--jobs", jobs, pathFor("run") }, launch);
    QVERIFY2(run.errors.endsWith(QStringLiteral("%1 files: %1 repaired; 0 failed\n").arg(count)), qPrintable(run.errors));
    QCOMPARE(run.exitCode, 0);
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("run/r%1").arg(i, 3, 10, QLatin1Char('0'));
        QVERIFY(readFile(pathFor(name + ".swf")) != needsRepair);
        QCOMPARE(readFile(pathFor(name + "_bk.swf")), needsRepair);
    }
}

void TestCli::openQuestionGivesWayToAStop_data()
{
    QTest::addColumn<int>("signal");
#ifdef Q_OS_UNIX
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
#endif
}

// A question waiting on the terminal for a reply that does not come is
// answered no when a stop signal arrives, so that the run can stop: the
// handlers restart interrupted reads, and a plain read would wait on.
void TestCli::openQuestionGivesWayToAStop()
{
#ifndef Q_OS_UNIX
    QSKIP("POSIX signals only");
#else
    QFETCH(int, signal);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // Standard input that stays open with nothing to read: a user who
        // does not answer.
        int ends[2];
        if (::pipe(ends) != 0 || ::dup2(ends[0], STDIN_FILENO) < 0)
            ::_exit(3);
        const StopSignals stop;
        std::thread([signal] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ::kill(::getpid(), signal);
        }).detach();
        StoppableInput device;
        QTextStream input(&device);
        QString shown;
        QTextStream prompt(&shown);
        const bool replace = askOnTerminal(QStringLiteral("talk_bk.swf"), input, prompt);
        ::_exit(replace ? 1 : StopSignals::received() == signal ? 0 : 2);
    }
    int status = 0;
    pid_t ended = 0;
    // A question that does not give way must fail the test, not hang it.
    for (int waited = 0; waited < 300 && ended == 0; ++waited) {
        ended = ::waitpid(child, &status, WNOHANG);
        if (ended == 0)
            QThread::msleep(100);
    }
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        QFAIL("the question did not give way to the stop signal");
    }
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
#endif
}

QTEST_GUILESS_MAIN(TestCli)
// On a terminal, a file whose repair outlasts the first second shows how far
// its rewrite is while it lasts, not only when the next file starts. Standard
// error is a pseudo-terminal, and strace delays each write of the repaired
// copy, so that the rewrite of the one file is still going when the line may
// first appear.
void TestCli::progressInsideALongFile()
{
#ifndef Q_OS_LINUX
    QSKIP("needs a pseudo-terminal (openpty) and strace");
#else
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
        QSKIP("needs strace to slow the writes down");
    SwfBuilder swf = damagedRecording();
    const QByteArray video(64 * 1024, 'v');
    for (int i = 0; i < 128; ++i)
        swf.tag(SwfCode::VideoFrame, video);
    const QByteArray original = swf.showFrame().end().bytes();
    const QByteArray path = QFile::encodeName(write("long.swf", original));

    int terminal = -1;
    int side = -1;
    QVERIFY(::openpty(&terminal, &side, nullptr, nullptr, nullptr) == 0);
    const QByteArray cli = SONARELL_CLI;
    const char *const argv[] = { "strace", "-f", "-o", "/dev/null", "-e", "inject=pwrite64:delay_enter=250000",
                                 cli.constData(), "--fix", "--no-backup", path.constData(), nullptr };
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // A sanitizer build's leak check cannot run under ptrace.
        const QByteArray asan = qgetenv("ASAN_OPTIONS");
        qputenv("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "detect_leaks=0");
        const int nothing = ::open("/dev/null", O_RDWR);
        if (nothing < 0 || ::dup2(nothing, STDIN_FILENO) < 0 || ::dup2(nothing, STDOUT_FILENO) < 0
            || ::dup2(side, STDERR_FILENO) < 0)
            ::_exit(126);
        ::close(terminal);
        ::execvp(argv[0], const_cast<char *const *>(argv));
        ::_exit(127);
    }
    ::close(side);
    // Everything written to the terminal, until the program has closed it
    // (EIO), within a bound that fails a hang instead of waiting for it.
    QByteArray shown;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        pollfd ready { terminal, POLLIN, 0 };
        const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        if (::poll(&ready, 1, int(left.count())) < 0 && errno != EINTR)
            break;
        char piece[4096];
        const ssize_t got = ::read(terminal, piece, sizeof piece);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        shown.append(piece, got);
    }
    ::close(terminal);
    int status = 0;
    if (std::chrono::steady_clock::now() >= deadline)
        ::kill(child, SIGKILL);
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, shown.constData());
    const QRegularExpression withinTheFile(QStringLiteral("Repairing file 1 of 1 \\(\\d+ %\\)"));
    QVERIFY2(withinTheFile.match(QString::fromLocal8Bit(shown)).hasMatch(), shown.constData());
    QVERIFY(readFile(QFile::decodeName(path)) != original);
#endif
}

#include "tst_cli.moc"
