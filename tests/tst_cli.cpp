#include "cli/backupanswer.h"
#include "support/mp3builder.h"
#include "support/swfbuilder.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <memory>

namespace {

// A recording whose sound needs repair: six MP3 frames dealt into the blocks
// of three SWF frames with cuts in the middle of frames. Without end() the
// file stops before its End tag, which the analysis does not reach but the
// repair cannot get past.
SwfBuilder recording(const QByteArray &recorderVersion = "04.2.1")
{
    const QByteArray mp3 = mp3Frames(0, 6);
    SwfBuilder swf;
    swf.recorderInfo(recorderVersion).soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100);
    swf.soundBlock(mp3.left(300)).showFrame();
    swf.soundBlock(mp3.mid(300, 1200)).showFrame();
    swf.soundBlock(mp3.mid(1500)).showFrame();
    return swf;
}

const QByteArray needsRepair = recording().end().bytes();
const QByteArray repairFails = recording().bytes();
const QByteArray noAudio = SwfBuilder().recorderInfo("04.2.1").showFrame().end().bytes();
const QByteArray markedFixed = SwfBuilder()
                                       .soundFixedMarker()
                                       .recorderInfo("04.2.1")
                                       .soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100)
                                       .soundBlock(mp3Frames(0, 2))
                                       .showFrame()
                                       .end()
                                       .bytes();
const QByteArray oldBackup = "an older backup";

struct CliRun
{
    int exitCode = -1;
    QStringList lines; // standard output, one entry per line
    QString errors;    // standard error as a whole
};

CliRun runCli(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(SONARELL_CLI), arguments);
    // Standard input is a pipe with nothing in it: no one to ask.
    process.closeWriteChannel();
    CliRun run;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        QTest::qFail("sonarell-cli did not finish normally", __FILE__, __LINE__);
        process.kill();
        return run;
    }
    run.exitCode = process.exitCode();
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    run.lines = out.split(QLatin1Char('\n'));
    if (run.lines.constLast().isEmpty())
        run.lines.removeLast();
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QString line(const QString &status, const QString &path)
{
    return status + QLatin1Char('\t') + path;
}

// Every file beneath folder, by relative path, with its contents.
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), readFile(path));
    }
    return files;
}

} // namespace

class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void analyseAndFix_data();
    void analyseAndFix();
    void backups_data();
    void backups();
    void sameFileTwice();
    void folderWalk();
    void json_data();
    void json();
    void badUsage_data();
    void badUsage();
    void helpAndVersion_data();
    void helpAndVersion();
    void terminalAnswer_data();
    void terminalAnswer();

private:
    QString pathFor(const QString &name) const { return QDir::toNativeSeparators(m_dir->filePath(name)); }
    QString write(const QString &name, const QByteArray &bytes) const;

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestCli::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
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
    QTest::addColumn<QByteArray>("swf"); // null: no such file
    QTest::addColumn<QString>("analysed");
    QTest::addColumn<QString>("fixed");
    QTest::addColumn<int>("fixExit");
    QTest::addColumn<bool>("backedUp");

    QTest::newRow("needs repair") << "demo.swf" << needsRepair << "Not fixed" << "Fixed" << 0 << true;
    QTest::newRow("compressed") << "packed.swf" << recording().end().compressed() << "Not fixed" << "Fixed" << 0
                                << true;
    QTest::newRow("already repaired") << "marked.swf" << markedFixed << "Fixed" << "Fixed" << 0 << false;
    QTest::newRow("newer recorder") << "new.swf" << recording("05.0.1").end().bytes() << "Fixed" << "Fixed" << 0
                                    << false;
    QTest::newRow("not a recording")
            << "other.swf"
            << SwfBuilder().soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100).soundBlock(mp3Frames(0, 2))
                       .showFrame().end().bytes()
            << "Not a Capturon video" << "Not a Capturon video" << 0 << false;
    QTest::newRow("no audio") << "silent.swf" << noAudio << "No Audio found" << "No Audio found" << 0 << false;
    QTest::newRow("not MP3")
            << "adpcm.swf"
            << SwfBuilder().recorderInfo("04.2.1").soundHead2(SwfBuilder::Adpcm, SwfBuilder::Rate22050)
                       .soundBlock("abcd").showFrame().end().bytes()
            << "No MP3 data" << "No MP3 data" << 0 << false;
    QTest::newRow("not an SWF by name") << "notes.txt" << QByteArray("notes") << "Not a SWF" << "Not a SWF" << 0
                                        << false;
    QTest::newRow("not an SWF inside") << "notes.swf" << QByteArray("notes") << "Not a Capturon video"
                                       << "Not a Capturon video" << 0 << false;
    QTest::newRow("cannot be read") << "missing.swf" << QByteArray() << "Not a Capturon video"
                                    << "Not a Capturon video" << 0 << false;
    // The damage lies beyond what the analysis reads; the repair finds it
    // before it copies or writes anything.
    QTest::newRow("repair fails") << "cut.swf" << repairFails << "Not fixed" << "Fix failed" << 1 << false;
}

void TestCli::analyseAndFix()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, swf);
    QFETCH(QString, analysed);
    QFETCH(QString, fixed);
    QFETCH(int, fixExit);
    QFETCH(bool, backedUp);

    const QString path = swf.isNull() ? pathFor(name) : write(name, swf);
    const auto before = snapshot(m_dir->path());

    const CliRun analysis = runCli({ path });
    QCOMPARE(analysis.lines, QStringList { line(analysed, path) });
    QCOMPARE(analysis.exitCode, 0);
    QCOMPARE(analysis.errors, QString());
    QCOMPARE(snapshot(m_dir->path()), before);

    const CliRun fix = runCli({ "--fix", path });
    QCOMPARE(fix.lines, QStringList { line(fixed, path) });
    QCOMPARE(fix.exitCode, fixExit);
    QCOMPARE(fix.errors, QString());
    const QString backup = pathFor(QFileInfo(name).completeBaseName() + "_bk.swf");
    QCOMPARE(QFile::exists(backup), backedUp);
    if (backedUp)
        QCOMPARE(readFile(backup), swf);
    // Written only when this run repaired it.
    if (!swf.isNull())
        QCOMPARE(readFile(path) != swf, backedUp);
}

void TestCli::backups_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("backupExists");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("backupAfter"); // null: no backup file

    QTest::newRow("backup made") << QStringList() << false << "Fixed" << 0 << needsRepair;
    QTest::newRow("no backup") << QStringList { "--no-backup" } << false << "Fixed" << 0 << QByteArray();
    QTest::newRow("no backup, old one left")
            << QStringList { "--no-backup" } << true << "Fixed" << 0 << oldBackup;
    QTest::newRow("overwrite") << QStringList { "--overwrite-backups" } << true << "Fixed" << 0 << needsRepair;
    QTest::newRow("keep") << QStringList { "--keep-backups" } << true << "Could not back up" << 1 << oldBackup;
    QTest::newRow("keep, nothing to keep")
            << QStringList { "--keep-backups" } << false << "Fixed" << 0 << needsRepair;
    QTest::newRow("no one to ask") << QStringList() << true << "Could not back up" << 1 << oldBackup;
}

void TestCli::backups()
{
    QFETCH(QStringList, options);
    QFETCH(bool, backupExists);
    QFETCH(QString, status);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, backupAfter);

    const QString path = write("Demo.SWF", needsRepair);
    const QString backup = pathFor("Demo_bk.swf");
    if (backupExists)
        write("Demo_bk.swf", oldBackup);

    const CliRun run = runCli(QStringList { "--fix" } + options + QStringList { path });

    QCOMPARE(run.lines, QStringList { line(status, path) });
    QCOMPARE(run.exitCode, exitCode);
    // No question and no progress line where no one is watching.
    QCOMPARE(run.errors, QString());
    QCOMPARE(readFile(path) == needsRepair, status != QLatin1String("Fixed"));
    QCOMPARE(QFile::exists(backup), !backupAfter.isNull());
    if (!backupAfter.isNull())
        QCOMPARE(readFile(backup), backupAfter);
}

void TestCli::sameFileTwice()
{
    // Both entries are analysed before the first is repaired; the second
    // repair then finds the file marked and leaves it and its backup alone,
    // without asking about the backup the first one made.
    const QString path = write("demo.swf", needsRepair);

    const CliRun run = runCli({ "--fix", path, path });

    QCOMPARE(run.lines, QStringList({ line("Fixed", path), line("Fixed", path) }));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.errors, QString());
    QCOMPARE(readFile(pathFor("demo_bk.swf")), needsRepair);
}

void TestCli::folderWalk()
{
    const QString folder = pathFor("videos");
    const QString a = write("videos/A.SWF", needsRepair);
    const QString b = write("videos/b.swf", noAudio);
    const QString x = write("videos/Beta/x.swf", repairFails);
    const QString d = write("videos/c/d.swf", recording().end().compressed());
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
    QCOMPARE(fix.errors, QString());
    QCOMPARE(readFile(x), repairFails);
    QCOMPARE(readFile(pathFor("videos/old.swf.bak")), needsRepair);
}

void TestCli::json_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("firstCode");
    QTest::addColumn<QString>("firstStatus");

    QTest::newRow("analysis") << QStringList() << 4 << "Not fixed";
    QTest::newRow("fix") << QStringList { "--fix", "--no-backup" } << 5 << "Fixed";
}

void TestCli::json()
{
    QFETCH(QStringList, options);
    QFETCH(int, firstCode);
    QFETCH(QString, firstStatus);

    // A name that needs escaping and a letter outside ASCII.
    const QString first = write(QString::fromUtf8("say \"h\u00e9\".swf"), needsRepair);
    const QString second = write("silent.swf", noAudio);

    const CliRun run = runCli(QStringList { "--json" } + options + QStringList { first, second });

    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.lines.size(), 2);
    const QList<QVariantMap> expected {
        { { "path", first }, { "code", firstCode }, { "status", firstStatus } },
        { { "path", second }, { "code", 2 }, { "status", "No Audio found" } },
    };
    for (int i = 0; i < 2; ++i) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(run.lines.at(i).toUtf8(), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(document.object().toVariantMap(), expected.at(i));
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

    const QStringList help { "Usage:", "PATH...", "--fix", "--no-backup", "--overwrite-backups", "--keep-backups",
                             "--json", "Exit status" };
    QTest::newRow("--help") << "--help" << help;
    QTest::newRow("-h") << "-h" << help;
    const QStringList version { "sonarell-cli " SONARELL_VERSION };
    QTest::newRow("--version") << "--version" << version;
    QTest::newRow("-v") << "-v" << version;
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

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
