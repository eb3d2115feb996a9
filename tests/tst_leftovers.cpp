// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/leftovers.h"
#include "filesafety/replacementfile.h"
#include "filesafety/testseam.h"
#include "support/lockfaults.h"
#include "support/staleleftovers.h"
#include "support/swfbuilder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

// The temporary files of saves, and which of them a later run removes: those
// no live run holds, told by their locks, not by their age.
class TestLeftovers : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void removesOnlyDeadOnes_data();
    void removesOnlyDeadOnes();
    void saveCleansItsFolder();
    void newFileIsLockedFromTheStart_data();
    void newFileIsLockedFromTheStart();
    void windowsRemovesOnlyDeadOnes_data();
    void windowsRemovesOnlyDeadOnes();
    void lookIsNotInTheOwnersWay_data();
    void lookIsNotInTheOwnersWay();
    void namesTakeEveryLetterEverywhere();

private:
    QString pathFor(const QString &name) const { return QDir(m_dir->path()).filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace {

// The cases below lock, open folders and make FIFOs the POSIX way; how
// Windows tells a live run's file from a dead one's is its own matter.
[[maybe_unused]] const char *const NotHere = "leftovers are told by flock locks and opened folders, POSIX calls";

const QString Leftover = QStringLiteral(".sonarell-0123456789ab.tmp");

#ifdef Q_OS_UNIX
// Ages the file at path by seconds and, when locked, locks it as a live run
// would; returns the descriptor that holds the lock, or -1.
int prepare(const QString &path, int ageSeconds, bool locked)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)
        || !file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime))
        return -1;
    file.close();
    if (!locked)
        return -1;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
#endif

} // namespace

void TestLeftovers::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestLeftovers::removesOnlyDeadOnes_data()
{
    QTest::addColumn<QString>("calls"); // how the file system locks, as LockFaults::lockCallsNamed
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind"); // "file", "fifo", "link"
    QTest::addColumn<int>("ageSeconds");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<bool>("removed");

    const int old = int(FileSafety::StaleAfterSeconds) + 600;
    const QString file = QStringLiteral("file");
    // Perhaps a run killed a moment ago left it, perhaps a live run writes it
    // through another view of the folder that this lock does not reach.
    QTest::newRow("unlocked, just written") << "local" << Leftover << file << 5 << false << false;
    QTest::newRow("unlocked and old") << "local" << Leftover << file << old << false << true;
    QTest::newRow("locked: a live run's, however old") << "local" << Leftover << file << old << true << false;
    QTest::newRow("not one of our names") << "local" << ".sonarell-mine.tmp" << file << old << false << false;
    QTest::newRow("the name pattern of another program") << "local" << "movie.swf.a1B2c3" << file << old << false
                                                          << false;
    // Opened without blocking, and never removed: it is no file of a save.
    QTest::newRow("a FIFO under our name") << "local" << Leftover << "fifo" << 0 << false << false;
    QTest::newRow("a link under our name") << "local" << Leftover << "link" << old << false << false;
    // NFS locks files open for writing only: the cleaner opens it so.
    QTest::newRow("locks only for writers, unlocked") << "writers only" << Leftover << file << old << false << true;
    QTest::newRow("locks only for writers, locked") << "writers only" << Leftover << file << old << true << false;
    QTest::newRow("fcntl locks only, unlocked") << "no flock" << Leftover << file << old << false << true;
    // No telling a live run's file from a dead one's: only long silence.
    QTest::newRow("no locks, just written") << "none" << Leftover << file << 5 << false << false;
    QTest::newRow("no locks, long unwritten") << "none" << Leftover << file << old << false << true;
}

void TestLeftovers::removesOnlyDeadOnes()
{
#ifndef Q_OS_UNIX
    QSKIP(NotHere);
#else
    QFETCH(QString, calls);
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(int, ageSeconds);
    QFETCH(bool, locked);
    QFETCH(bool, removed);

    const QString path = pathFor(name);
    int held = -1;
    if (kind == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == "link") {
        QVERIFY(writeFile(pathFor("target"), "half a copy"));
        QVERIFY(QFile::link(pathFor("target"), path));
    } else {
        QVERIFY(writeFile(path, "half a copy"));
        held = prepare(path, ageSeconds, locked);
        QCOMPARE(held >= 0, locked);
    }

    const LockFaults::LockCallsInUse faults(calls);
    const int folder = ::open(QFile::encodeName(m_dir->path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(folder >= 0);
    FileSafety::RemoveDeadTemporaryFile(folder, QFile::encodeName(name));
    ::close(folder);
    if (held >= 0)
        ::close(held);
    QCOMPARE(QFileInfo::exists(path) || QFileInfo(path).isSymLink(), !removed);
    if (kind == "link")
        QCOMPARE(readFile(pathFor("target")), QByteArray("half a copy"));
#endif
}

// A save cleans the folder it saves into, once per process.
void TestLeftovers::saveCleansItsFolder()
{
#ifndef Q_OS_UNIX
    QSKIP(NotHere);
#else
    const QString dead = pathFor(Leftover);
    const QString live = pathFor(".sonarell-livelivelive.tmp");
    QVERIFY(writeFile(dead, "half a copy"));
    QVERIFY(writeFile(live, "half a copy"));
    prepare(dead, int(FileSafety::StaleAfterSeconds) + 600, false);
    const int held = prepare(live, 0, true);
    QVERIFY(held >= 0);

    FileSafety::CReplacementFile replacement;
    QVERIFY2(replacement.Open(pathFor("movie.swf")), qPrintable(replacement.ErrorString()));
    QVERIFY(replacement.WriteAt(0, "new", 3));
    QVERIFY2(replacement.Finish() && replacement.Replace(), qPrintable(replacement.ErrorString()));
    ::close(held);

    QStringList found = QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden);
    found.sort();
    QCOMPARE(found, QStringList({ QFileInfo(live).fileName(), QStringLiteral("movie.swf") }));
#endif
}

void TestLeftovers::newFileIsLockedFromTheStart_data()
{
    QTest::addColumn<QString>("calls");
    QTest::addColumn<bool>("lockable");
    QTest::newRow("local disk") << "local" << true;
    QTest::newRow("locks only for writers") << "writers only" << true;
    QTest::newRow("fcntl locks only") << "no flock" << true;
    QTest::newRow("no locks") << "none" << false;
}

// A new temporary file is a live run's from its first moment under its
// name: a cleaner leaves it while it is held, however old it looks, where
// locks can tell; once it is let go and has lain long enough, it goes.
void TestLeftovers::newFileIsLockedFromTheStart()
{
#ifndef Q_OS_UNIX
    QSKIP(NotHere);
#else
    QFETCH(QString, calls);
    QFETCH(bool, lockable);
    const LockFaults::LockCallsInUse faults(calls);

    QString path;
    const int fd = FileSafety::CreateTemporaryFile(m_dir->path(), 0600, path);
    QVERIFY(fd >= 0);
    QCOMPARE(QFileInfo(path).path(), m_dir->path());
    QVERIFY(FileSafety::IsTemporaryFileName(QFileInfo(path).fileName()));
    QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());

    const int folder = ::open(QFile::encodeName(m_dir->path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(folder >= 0);
    FileSafety::RemoveDeadTemporaryFile(folder, QFile::encodeName(QFileInfo(path).fileName()));
    // Fresh, it is kept in any case.
    QVERIFY(QFileInfo::exists(path));
    QCOMPARE(makeLeftoversStale(m_dir->path()).size(), 1);
    FileSafety::RemoveDeadTemporaryFile(folder, QFile::encodeName(QFileInfo(path).fileName()));
    // Where nothing can lock, only its age tells.
    QCOMPARE(QFileInfo::exists(path), lockable);
    ::close(fd);
    FileSafety::RemoveDeadTemporaryFile(folder, QFile::encodeName(QFileInfo(path).fileName()));
    ::close(folder);
    QVERIFY(!QFileInfo::exists(path));
#endif
}

void TestLeftovers::windowsRemovesOnlyDeadOnes_data()
{
    QTest::addColumn<int>("ageSeconds");
    QTest::addColumn<bool>("held");     // open, as a live run holds its file
    QTest::addColumn<bool>("readOnly"); // as a run killed after the file took its original's attributes leaves it
    QTest::addColumn<bool>("removed");

    const int old = int(FileSafety::StaleAfterSeconds) + 600;
    QTest::newRow("just written, held by nobody") << 5 << false << false << false;
    QTest::newRow("old, held by nobody") << old << false << false << true;
    QTest::newRow("old and read-only, held by nobody") << old << false << true << true;
    QTest::newRow("held: a live run's, however old") << old << true << false << false;
}

// On Windows a file is a dead run's when no program has it open and it has
// lain unwritten for long.
void TestLeftovers::windowsRemovesOnlyDeadOnes()
{
#ifndef Q_OS_WIN
    QSKIP("Windows tells a live run's file by its open handle; the POSIX cases are removesOnlyDeadOnes");
#else
    QFETCH(int, ageSeconds);
    QFETCH(bool, held);
    QFETCH(bool, readOnly);
    QFETCH(bool, removed);
    const QString path = pathFor(Leftover);
    QVERIFY(writeFile(path, "half a copy"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds),
                                 QFileDevice::FileModificationTime));
    }
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    if (readOnly)
        QVERIFY(::SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_READONLY));
    // Shared as a run's own temporary file is: reading and deleting.
    HANDLE handle = held ? ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                         FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr)
                         : INVALID_HANDLE_VALUE;
    QCOMPARE(handle != INVALID_HANDLE_VALUE, held);
    FileSafety::RemoveDeadTemporaryFiles(m_dir->path());
    if (held)
        ::CloseHandle(handle);
    QCOMPARE(QFileInfo::exists(path), !removed);
    if (readOnly && !removed)
        ::SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
#endif
}

void TestLeftovers::lookIsNotInTheOwnersWay_data()
{
    QTest::addColumn<QString>("owner"); // what the run that made the file does with it then
    QTest::newRow("removes it, as a copy given up is") << "remove";
    QTest::newRow("renames it, as a copy put in place is") << "rename";
}

// On Windows a run lets go of its temporary file (closes it) before it
// removes or renames it by name. A cleaner in another thread or process
// that looks at the file just then must not stand in the way: a removal
// refused would leave the file behind for good, a rename refused would
// fail the repair.
void TestLeftovers::lookIsNotInTheOwnersWay()
{
#ifndef Q_OS_WIN
    QSKIP("elsewhere no open file keeps its name from being removed or renamed");
#else
    QFETCH(QString, owner);
    const QString path = pathFor(Leftover);
    const QString placed = pathFor("movie_bk.swf");
    QVERIFY(writeFile(path, "a copy"));
    const std::wstring from = QDir::toNativeSeparators(path).toStdWString();
    const std::wstring to = QDir::toNativeSeparators(placed).toStdWString();
    bool looked = false;
    bool done = false;
    DWORD refused = ERROR_SUCCESS;
    FileSafety::SetWhileTemporaryLookedAtForTesting([&](const QString &at) {
        if (QFileInfo(at).fileName() != Leftover)
            return;
        looked = true;
        done = owner == "remove" ? ::DeleteFileW(from.c_str()) : ::MoveFileExW(from.c_str(), to.c_str(), 0);
        refused = done ? ERROR_SUCCESS : ::GetLastError();
    });
    const auto unset = qScopeGuard([] { FileSafety::SetWhileTemporaryLookedAtForTesting({}); });
    FileSafety::RemoveDeadTemporaryFiles(m_dir->path());
    QVERIFY(looked);
    QVERIFY2(done, qPrintable(QStringLiteral("refused with error %1").arg(refused)));
    QVERIFY(!QFileInfo::exists(path));
    if (owner == "rename")
        QCOMPARE(readFile(placed), QByteArray("a copy"));
#endif
}

// Temporary names are drawn at random, a whole name at a time: every one is
// a temporary name, none repeats, and each of its random letters takes every
// letter of the alphabet over a few thousand names (a draw too short for the
// name would leave the last letters fixed).
void TestLeftovers::namesTakeEveryLetterEverywhere()
{
    constexpr int Names = 4096;
    const QString prefix = QStringLiteral(".sonarell-");
    const int length = int(Leftover.size() - prefix.size() - 4);
    std::vector<QSet<QChar>> letters(static_cast<size_t>(length));
    QSet<QString> seen;
    for (int i = 0; i < Names; ++i) {
        const QString path = FileSafety::TemporaryFilePath(m_dir->path());
        QCOMPARE(QFileInfo(path).path(), m_dir->path());
        const QString name = QFileInfo(path).fileName();
        QVERIFY2(FileSafety::IsTemporaryFileName(name), qPrintable(name));
        QVERIFY2(!seen.contains(name), qPrintable(name));
        seen.insert(name);
        for (int at = 0; at < length; ++at)
            letters[size_t(at)].insert(name.at(prefix.size() + at));
    }
    for (int at = 0; at < length; ++at)
        QVERIFY2(letters[size_t(at)].size() == 36, qPrintable(QString::number(at)));
}

QTEST_GUILESS_MAIN(TestLeftovers)
#include "tst_leftovers.moc"
