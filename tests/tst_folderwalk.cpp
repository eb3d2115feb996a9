// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/folderwalk.h"
#include "support/swfbuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <optional>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <climits>
#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

class TestFolderWalk : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void walk_data();
    void walk();
    void orderIsTheFolderListingOrder();
    void linkBackToAncestorIsNotEnteredAgain();
    void linkElsewhereIsFollowed();
    void linkDiamondListsEachFileOnce();
    void deepTreeWithSubfoldersAtEveryLevel();
    void nullPathStandsForNothing();
    void backups_data();
    void backups();
    void displayPath_data();
    void displayPath();
#ifdef Q_OS_UNIX
    void fifosAndDevicesAreNotOpened();
    void pathsBeyondTheSystemLimit();
    void namesOutsideTheEncoding();
    void unreadableFolderIsReported();
#endif

private:
    // Creates files (names ending in '/' are folders) under the temporary dir.
    void make(const QStringList &entries);
    QStringList walked(const QString &relative) const;
    QStringList walked(const QString &relative, const WalkOptions &options, WalkReport &report) const;
    QString relative(const QString &nativeFilePath) const;

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFolderWalk::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

#ifdef Q_OS_UNIX
namespace {

// Removes name beneath the folder at, however deep it goes: the toolkit's
// removal works on whole paths, which fail beyond the system's limit and for
// names outside its encoding.
void removeTree(int at, const char *name)
{
    if (::unlinkat(at, name, 0) == 0)
        return;
    const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    if (DIR *dir = ::fdopendir(fd)) {
        while (const dirent *entry = ::readdir(dir)) {
            if (qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, "..") != 0)
                removeTree(::dirfd(dir), entry->d_name);
        }
        ::closedir(dir);
    } else {
        ::close(fd);
    }
    ::unlinkat(at, name, AT_REMOVEDIR);
}

// Creates a chain of depth folders named name under folder, relative to each
// other so that no path is ever spelt out, and the given files in it: at
// depth d (1 = the first folder) the file named files[d].
bool makeChain(const QString &folder, int depth, const QByteArray &name, const QMap<int, QByteArray> &files)
{
    int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 1; fd >= 0 && level <= depth; ++level) {
        const int next = ::mkdirat(fd, name.constData(), 0755) == 0
                ? ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                : -1;
        ::close(fd);
        fd = next;
        if (fd >= 0 && files.contains(level)) {
            const int file = ::openat(fd, files[level].constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (file < 0)
                break;
            ::close(file);
        }
    }
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool makeRaw(const QByteArray &folder, const QByteArray &name)
{
    const int fd = ::open((folder + '/' + name).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    return fd >= 0 && ::close(fd) == 0;
}

} // namespace
#endif

void TestFolderWalk::cleanup()
{
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(m_dir->path());
    const qsizetype slash = path.lastIndexOf('/');
    const int parent = ::open(path.left(slash).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent >= 0) {
        removeTree(parent, path.mid(slash + 1).constData());
        ::close(parent);
    }
#endif
    m_dir.reset();
}

void TestFolderWalk::make(const QStringList &entries)
{
    for (const QString &entry : entries) {
        const QString path = m_dir->filePath(entry);
        if (entry.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir().mkpath(path));
        } else {
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QVERIFY(writeFile(path, "x"));
        }
    }
}

QString TestFolderWalk::relative(const QString &nativeFilePath) const
{
    return QDir::fromNativeSeparators(nativeFilePath).mid(m_dir->path().size() + 1);
}

QStringList TestFolderWalk::walked(const QString &start) const
{
    QStringList files;
    walkPath(start.isEmpty() ? m_dir->path() : m_dir->filePath(start),
             [&](const QString &file) { files << relative(file); });
    return files;
}

QStringList TestFolderWalk::walked(const QString &start, const WalkOptions &options, WalkReport &report) const
{
    QStringList files;
    walkPath(start.isEmpty() ? m_dir->path() : m_dir->filePath(start), options,
             [&](const QString &file) { files << relative(file); }, report);
    return files;
}

void TestFolderWalk::walk_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("a single file stands for itself")
            << QStringList { "one.swf" } << "one.swf" << QStringList { "one.swf" };
    QTest::newRow("any file named stands for itself, whatever its name")
            << QStringList { "notes.txt" } << "notes.txt" << QStringList { "notes.txt" };
    QTest::newRow("a missing path is handed on as a file")
            << QStringList() << "gone.swf" << QStringList { "gone.swf" };
    QTest::newRow("depth first, case-insensitive name order, folders between files")
            << QStringList { "b.swf", "A.swf", "c.swf", "bb/", "bb/z.swf", "bb/deeper/", "bb/deeper/y.swf",
                             "Ba/x.swf" }
            << ""
            << QStringList { "A.swf", "b.swf", "Ba/x.swf", "bb/deeper/y.swf", "bb/z.swf", "c.swf" };
    QTest::newRow("extension in capitals is found, further extensions are not")
            << QStringList { "LOUD.SWF", "Mixed.Swf", "old.swf.bak", "movie.swfx", "notes.txt" } << ""
            << QStringList { "LOUD.SWF", "Mixed.Swf" };
    QTest::newRow("an empty folder adds nothing") << QStringList { "empty/" } << "empty" << QStringList();
    QTest::newRow("a folder named like a video is walked, not listed")
            << QStringList { "trip.swf/", "trip.swf/inside.swf" } << ""
            << QStringList { "trip.swf/inside.swf" };
    QTest::newRow("hidden files and folders are left out")
            << QStringList { ".hidden.swf", ".cache/kept.swf", "seen.swf" } << "" << QStringList { "seen.swf" };
    QTest::newRow("a hidden file named directly stands for itself")
            << QStringList { ".hidden.swf" } << ".hidden.swf" << QStringList { ".hidden.swf" };
}

void TestFolderWalk::walk()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, start);
    QFETCH(QStringList, expected);

    make(entries);
    QCOMPARE(walked(start), expected);
}

void TestFolderWalk::linkBackToAncestorIsNotEnteredAgain()
{
    make({ "top/a.swf", "top/sub/b.swf" });
    QVERIFY(QFile::link(m_dir->filePath("top"), m_dir->filePath("top/sub/loop")));
    QVERIFY(QFile::link(m_dir->filePath("top/sub"), m_dir->filePath("top/sub/self")));

    QCOMPARE(walked("top"), QStringList({ "top/a.swf", "top/sub/b.swf" }));
}

void TestFolderWalk::orderIsTheFolderListingOrder()
{
    // The walk reads folders itself; the order must stay the one the toolkit's
    // folder listing has always given, punctuation, digits and accents
    // included.
    make({ "_under.swf", "a-b.swf", "a_b.swf", "a.b.swf", "A1.swf", "a10.swf", "a2.swf", "[x].swf", "Zeta/z.swf",
           "zed.swf", "\u00e4.swf", "\u00c9t\u00e9.swf", "~tilde.swf", "1.swf", "b b.swf", "M/", "m.swf/m.swf" });

    QStringList expected;
    const std::function<void(const QString &)> list = [&](const QString &folder) {
        const QStringList names = QDir(folder).entryList({ QStringLiteral("*.swf") },
                                                         QDir::Files | QDir::AllDirs | QDir::NoDotAndDotDot);
        for (const QString &name : names) {
            const QString path = folder + QLatin1Char('/') + name;
            if (QFileInfo(path).isDir())
                list(path);
            else
                expected << path.mid(m_dir->path().size() + 1);
        }
    };
    list(m_dir->path());

    QCOMPARE(walked(QString()), expected);
}

void TestFolderWalk::linkElsewhereIsFollowed()
{
#ifdef Q_OS_WIN
    QSKIP("links to folders are made with QFile::link, which makes a shortcut (.lnk) on Windows");
#endif
    // A link to a folder that is neither an ancestor nor walked already is an
    // ordinary folder.
    make({ "top/b/", "outside/one.swf" });
    QVERIFY(QFile::link(m_dir->filePath("outside"), m_dir->filePath("top/b/link")));

    QCOMPARE(walked("top"), QStringList({ "top/b/link/one.swf" }));
}

void TestFolderWalk::linkDiamondListsEachFileOnce()
{
#ifdef Q_OS_WIN
    QSKIP("links to folders are made with QFile::link, which makes a shortcut (.lnk) on Windows");
#endif
    // Two links at every level to the next one: without a memory of the
    // folders walked, the deepest file would come 2^depth times. Each file
    // keeps the first path the walk meets it by.
    make({ "real/1/one.swf", "real/2/two.swf", "real/3/three.swf", "top/" });
    const QStringList levels { "top", "real/1", "real/2", "real/3" };
    for (int level = 0; level + 1 < levels.size(); ++level) {
        for (const char *link : { "a", "b" })
            QVERIFY(QFile::link(m_dir->filePath(levels[level + 1]), m_dir->filePath(levels[level] + '/' + link)));
    }

    WalkReport report;
    QCOMPARE(walked("top", WalkOptions(), report),
             QStringList({ "top/a/a/a/three.swf", "top/a/a/two.swf", "top/a/one.swf" }));
    QCOMPARE(report.repeatedFolders, 3);
    QVERIFY(report.problems.isEmpty());
    QCOMPARE(walked("top").size(), 3);
}

void TestFolderWalk::deepTreeWithSubfoldersAtEveryLevel()
{
    // Every level holds the next one and a sibling with a file, so every
    // level stays unfinished while the walk goes deeper: more levels than the
    // walk keeps open at once.
    constexpr int depth = 300;
    QStringList expected;
    QString level = QStringLiteral("t");
    for (int i = 0; i < depth; ++i) {
        expected.prepend(level + QStringLiteral("/z/z.swf"));
        level += QStringLiteral("/a");
    }
    QVERIFY(QDir().mkpath(m_dir->filePath(level)));
    for (const QString &file : std::as_const(expected))
        make({ file });

    WalkReport report;
    QCOMPARE(walked("t", WalkOptions(), report), expected);
    QVERIFY(report.problems.isEmpty());
}

void TestFolderWalk::nullPathStandsForNothing()
{
    int calls = 0;
    walkPath(QString(), [&](const QString &) { ++calls; });
    QCOMPARE(calls, 0);

    QStringList files;
    walkPath(QString(""), [&](const QString &file) { files << file; });
    QCOMPARE(files, QStringList { QString("") });
}

void TestFolderWalk::backups_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("includeBackups");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("skipped");

    QTest::newRow("a backup beside its original is skipped")
            << QStringList { "talk.swf", "talk_bk.swf" } << "" << false << QStringList { "talk.swf" } << 1;
    QTest::newRow("the original's extension in capitals")
            << QStringList { "Talk.SWF", "Talk_bk.swf" } << "" << false << QStringList { "Talk.SWF" } << 1;
    QTest::newRow("the backup suffix in capitals")
            << QStringList { "talk.swf", "talk_BK.SWF" } << "" << false << QStringList { "talk.swf" } << 1;
    QTest::newRow("a backup of a backup")
            << QStringList { "talk.swf", "talk_bk.swf", "talk_bk_bk.swf" } << "" << false << QStringList { "talk.swf" }
            << 2;
    QTest::newRow("without its original it is a recording")
            << QStringList { "talk_bk.swf", "other.swf" } << "" << false
            << QStringList { "other.swf", "talk_bk.swf" } << 0;
    QTest::newRow("the original in another folder does not count")
            << QStringList { "a/talk.swf", "b/talk_bk.swf" } << "" << false
            << QStringList { "a/talk.swf", "b/talk_bk.swf" } << 0;
    QTest::newRow("a folder named like the original does not count")
            << QStringList { "talk.swf/", "talk_bk.swf" } << "" << false << QStringList { "talk_bk.swf" } << 0;
    // A drive that ignores letter case lists the backup of Talk.swf in
    // whatever spelling it was last written in.
    QTest::newRow("the name before the suffix in another case")
            << QStringList { "Talk.swf", "talk_bk.swf" } << "" << false << QStringList { "Talk.swf" } << 1;
    QTest::newRow("name and suffix in other cases")
            << QStringList { "Talk.swf", "talk_BK.SWF" } << "" << false << QStringList { "Talk.swf" } << 1;
    QTest::newRow("the name before the suffix must be the same")
            << QStringList { "Talk.swf", "Talks_bk.swf" } << "" << false
            << QStringList { "Talk.swf", "Talks_bk.swf" } << 0;
    QTest::newRow("a name only ending in bk is no backup")
            << QStringList { "talk.swf", "talkbk.swf" } << "" << false << QStringList { "talk.swf", "talkbk.swf" } << 0;
    QTest::newRow("in subfolders too")
            << QStringList { "sub/talk.swf", "sub/talk_bk.swf" } << "" << false << QStringList { "sub/talk.swf" } << 1;
    QTest::newRow("included when asked")
            << QStringList { "talk.swf", "talk_bk.swf" } << "" << true << QStringList { "talk.swf", "talk_bk.swf" }
            << 0;
    QTest::newRow("a backup named as the start stands for itself")
            << QStringList { "talk.swf", "talk_bk.swf" } << "talk_bk.swf" << false << QStringList { "talk_bk.swf" } << 0;
}

void TestFolderWalk::backups()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, start);
    QFETCH(bool, includeBackups);
    QFETCH(QStringList, expected);
    QFETCH(int, skipped);

    make(entries);
    WalkOptions options;
    options.includeBackups = includeBackups;
    WalkReport report;
    QCOMPARE(walked(start, options, report), expected);
    QCOMPARE(report.skippedBackups, skipped);
    QVERIFY(report.problems.isEmpty());

    // The walk without options lists backups as it always has.
    QCOMPARE(walked(start).size(), expected.size() + skipped);
}

void TestFolderWalk::displayPath_data()
{
    QTest::addColumn<QByteArray>("rawName");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no raw name: the path alone") << QByteArray() << "/videos";
    QTest::newRow("a byte outside UTF-8") << QByteArray("bad\xff.swf") << "/videos/bad\\xff.swf";
    QTest::newRow("a newline") << QByteArray("new\nline.swf") << "/videos/new\\nline.swf";
    QTest::newRow("valid two- and four-byte characters")
            << QByteArray("caf\xc3\xa9 \xf0\x9f\x8e\xb5.swf") << QString::fromUtf8("/videos/caf\u00e9 \U0001F3B5.swf");
    QTest::newRow("a sequence cut short") << QByteArray("a\xc3") << "/videos/a\\xc3";
    QTest::newRow("an overlong slash") << QByteArray("\xc0\xaf.swf") << "/videos/\\xc0\\xaf.swf";
}

void TestFolderWalk::displayPath()
{
    QFETCH(QByteArray, rawName);
    QFETCH(QString, expected);

    const WalkProblem problem { WalkProblem::BadName, QDir::toNativeSeparators("/videos"), rawName, QString() };
    QCOMPARE(::displayPath(problem), QDir::toNativeSeparators(expected));
}

#ifdef Q_OS_UNIX
void TestFolderWalk::fifosAndDevicesAreNotOpened()
{
    // Opening a FIFO for reading blocks until a writer comes; the walk only
    // looks at what a path is, so none of these can hold it up. Inside a
    // folder the listing is the one folders have always given: links to such
    // nodes count as files, the nodes themselves and dangling links do not.
    make({ "a.swf", "folder/" });
    const QByteArray folder = QFile::encodeName(m_dir->filePath("folder"));
    QCOMPARE(::mkfifo((folder + "/pipe.swf").constData(), 0644), 0);
    QVERIFY(QFile::link(m_dir->filePath("folder/pipe.swf"), m_dir->filePath("folder/link to pipe.swf")));
    QVERIFY(QFile::link("/dev/null", m_dir->filePath("folder/null.swf")));
    QVERIFY(QFile::link(m_dir->filePath("nowhere"), m_dir->filePath("folder/dangling.swf")));
    QVERIFY(QFile::link(m_dir->filePath("a.swf"), m_dir->filePath("folder/link to file.swf")));

    // A walk that opened the FIFO would wait for ever: the alarm ends the
    // test program instead.
    ::alarm(30);
    WalkReport report;
    const QStringList inFolder = walked("folder", WalkOptions(), report);
    const QStringList named = walked("folder/pipe.swf", WalkOptions(), report);
    ::alarm(0);

    QCOMPARE(inFolder, QStringList({ "folder/link to file.swf", "folder/link to pipe.swf", "folder/null.swf" }));
    QVERIFY(report.problems.isEmpty());
    // Named directly, a FIFO stands for itself like any other file.
    QCOMPARE(named, QStringList({ "folder/pipe.swf" }));
}

void TestFolderWalk::pathsBeyondTheSystemLimit()
{
    // 300 levels of 20-character names: the folders from about level 190 on
    // have paths longer than PATH_MAX. They are folders all the same; the
    // file beneath them has a path no caller could open, so it is reported.
    // Each folder's subfolder sorts before its file.
    const QByteArray name(20, 'd');
    QVERIFY(makeChain(m_dir->path(), 300, name, { { 1, "first.swf" }, { 150, "middle.swf" }, { 300, "last.swf" } }));

    QString middle = QStringLiteral("d").repeated(20);
    QString last = middle;
    for (int level = 2; level <= 150; ++level)
        middle += QLatin1Char('/') + name;
    for (int level = 2; level <= 300; ++level)
        last += QLatin1Char('/') + name;
    QVERIFY(QFile::encodeName(m_dir->filePath(last)).size() > PATH_MAX);

    WalkReport report;
    QCOMPARE(walked(QString(), WalkOptions(), report),
             QStringList({ middle + "/middle.swf", name + "/first.swf" }));
    QCOMPARE(report.problems.size(), 1);
    QCOMPARE(report.problems[0].kind, WalkProblem::TooLong);
    QCOMPARE(relative(report.problems[0].path), last + "/last.swf");

    // A starting path beyond the limit cannot even be looked at.
    report = WalkReport();
    QCOMPARE(walked(last, WalkOptions(), report), QStringList());
    QCOMPARE(report.problems.size(), 1);
    QCOMPARE(report.problems[0].kind, WalkProblem::TooLong);
}

void TestFolderWalk::namesOutsideTheEncoding()
{
    // A name with the byte 0xFF is not UTF-8; decoded, it would name a file
    // that does not exist (or another one). A newline is a valid name.
    make({ "folder/ok.swf" });
    const QString folder = m_dir->filePath("folder");
    const QByteArray rawFolder = QFile::encodeName(folder);
    QVERIFY(makeRaw(rawFolder, "bad\xff.swf"));
    QVERIFY(makeRaw(rawFolder, "new\nline.swf"));
    QVERIFY(makeRaw(rawFolder, "bad\xff.txt"));
    QCOMPARE(::mkdir((rawFolder + "/sub\xff").constData(), 0755), 0);
    QVERIFY(makeRaw(rawFolder + "/sub\xff", "inside.swf"));

    WalkReport report;
    QCOMPARE(walked("folder", WalkOptions(), report), QStringList({ "folder/new\nline.swf", "folder/ok.swf" }));
    QByteArrayList names;
    for (const WalkProblem &problem : std::as_const(report.problems)) {
        QCOMPARE(problem.kind, WalkProblem::BadName);
        QCOMPARE(problem.path, QDir::toNativeSeparators(folder));
        names << problem.rawName;
    }
    std::sort(names.begin(), names.end());
    QCOMPARE(names, QByteArrayList({ "bad\xff.swf", "sub\xff" }));
    QVERIFY(::displayPath(report.problems.first()).startsWith(QDir::toNativeSeparators(folder) + "/"));
}

namespace {

// Walks path as a user without special rights, in a child process: as root,
// every folder can be read. Each line of the result is "file PATH" or
// "problem KIND PATH"; nothing when the rights cannot be dropped.
std::optional<QStringList> walkWithoutPrivileges(const QString &path)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        if (::geteuid() == 0
            && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(1);
        QByteArray out;
        WalkReport report;
        walkPath(path, WalkOptions(), [&](const QString &file) { out += "file " + file.toUtf8() + '\n'; }, report);
        for (const WalkProblem &problem : std::as_const(report.problems))
            out += "problem " + QByteArray::number(problem.kind) + ' ' + problem.path.toUtf8() + '\n';
        const bool written = ::write(pipeEnds[1], out.constData(), size_t(out.size())) == out.size();
        ::_exit(written ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    QByteArray in;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        in.append(buffer, got);
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return QString::fromUtf8(in).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

void TestFolderWalk::unreadableFolderIsReported()
{
    make({ "open/a.swf", "locked/hidden.swf" });
    QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                          | QFile::ReadOther | QFile::ExeOther));
    QCOMPARE(::chmod(QFile::encodeName(m_dir->filePath("locked")).constData(), 0), 0);

    const QString root = QDir::toNativeSeparators(m_dir->path());
    const std::optional<QStringList> lines = walkWithoutPrivileges(root);
    ::chmod(QFile::encodeName(m_dir->filePath("locked")).constData(), 0755);
    if (!lines)
        QSKIP("cannot walk without privileges here");
    QCOMPARE(*lines, QStringList({ QStringLiteral("file %1/open/a.swf").arg(root),
                                  QStringLiteral("problem %1 %2/locked").arg(WalkProblem::Unreadable).arg(root) }));
}
#endif

QTEST_GUILESS_MAIN(TestFolderWalk)
#include "tst_folderwalk.moc"
