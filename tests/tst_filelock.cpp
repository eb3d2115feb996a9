// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/filelock.h"
#include "support/lockfaults.h"
#include "support/renameover.h"
#include "support/swfbuilder.h"
#include "support/wine.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include "filesafety/windowserror.h"

#include <windows.h>
#endif

// The lock a repair holds on its file, and the check that the file it read
// is still the one the path names.
using FileSafety::FileLock;

namespace {

// Gives the file at path an old modification time, so that a rewrite within
// the same clock tick still changes it.
bool makeOld(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite)
            && file.setFileTime(QDateTime::fromSecsSinceEpoch(1000000000), QFileDevice::FileModificationTime);
}

} // namespace

// Runs FileLock on real files in a temporary folder and checks what it reports: the state after
// construction, the error text when no lock was taken, and whether StillSame notices that the
// path's file has changed. Slots ending in _data supply the rows for the slot of the same name,
// and Qt Test calls init before every row, so each one starts with an empty folder. Locks are held
// by scope: a test keeps one by keeping the object alive and gives it up by letting it go.
class TestFileLock : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void changesAreSeen_data();
    void changesAreSeen();
    void secondLockFindsTheFileInUse();
    void lockIsReleasedWithItsOwner();
    void notARegularFile_data();
    void notARegularFile();
    void missingFile();
    void fileSystems_data();
    void fileSystems();

private:
    QString pathFor(const QString &name) const { return QDir(m_dir->path()).filePath(name); }

    // Replaced by init for each row; destroying the old object also deletes its folder and the
    // files in it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFileLock::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestFileLock::changesAreSeen_data()
{
    // "change" selects a branch in changesAreSeen and "same" is the answer expected from
    // StillSame. "none" matches no branch, so that row checks an untouched file.
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("same");

    QTest::newRow("nothing") << "none" << true;
    QTest::newRow("read") << "read" << true;
    QTest::newRow("appended") << "append" << false;
    QTest::newRow("truncated") << "truncate" << false;
    // Same size: only the modification time tells.
    QTest::newRow("rewritten in place") << "rewrite" << false;
    QTest::newRow("replaced by a rename") << "replace" << false;
    QTest::newRow("removed") << "remove" << false;
}

void TestFileLock::changesAreSeen()
{
    QFETCH(QString, change);
    QFETCH(bool, same);

    const QString path = pathFor("demo.swf");
    QVERIFY(writeFile(path, "recording"));
    QVERIFY(makeOld(path));

    const FileLock lock(path);
    QCOMPARE(lock.state(), FileLock::State::Locked);
    QFile file(path);
    if (change == "read") {
        QCOMPARE(readFile(path), QByteArray("recording"));
    } else if (change == "append") {
        QVERIFY(file.open(QIODevice::Append));
        file.write("!");
        file.close();
    } else if (change == "truncate") {
        QVERIFY(file.resize(3));
    } else if (change == "rewrite") {
        QVERIFY(file.open(QIODevice::ReadWrite));
        file.write("RECORDING");
        file.close();
    } else if (change == "replace") {
        QVERIFY(writeFile(pathFor("other.swf"), "recording"));
        QVERIFY(makeOld(pathFor("other.swf")));
        QVERIFY(renameOver(pathFor("other.swf"), path));
    } else if (change == "remove") {
        if (runningUnderWine())
            QSKIP("Wine still opens a file deleted while another handle holds it open; Windows refuses a "
                  "delete-pending file, or removes its name at once (POSIX semantics)");
        QVERIFY(QFile::remove(path));
    }

    QString why;
    QCOMPARE(lock.StillSame(&why), same);
    QCOMPARE(why.isEmpty(), same);
}

void TestFileLock::secondLockFindsTheFileInUse()
{
    const QString path = pathFor("demo.swf");
    QVERIFY(writeFile(path, "recording"));
    const FileLock first(path);
    // Both locks belong to one process, so they must exclude each other even there. Classic fcntl
    // record locks would not, as they are owned by the process.
    const FileLock second(path);
    QCOMPARE(first.state(), FileLock::State::Locked);
    QCOMPARE(second.state(), FileLock::State::InUse);
    QCOMPARE(second.errorString(), QStringLiteral("in use by another run"));
    // The file is unchanged, yet a lock that was not obtained must not vouch for it.
    QVERIFY(!second.StillSame());
}

void TestFileLock::lockIsReleasedWithItsOwner()
{
    const QString path = pathFor("demo.swf");
    QVERIFY(writeFile(path, "recording"));
    {
        // The inner block ends the first lock's life before the next one is made; without it the
        // second attempt would meet a lock still held.
        const FileLock first(path);
        QCOMPARE(first.state(), FileLock::State::Locked);
    }
    const FileLock again(path);
    QCOMPARE(again.state(), FileLock::State::Locked);
}

void TestFileLock::notARegularFile_data()
{
    QTest::addColumn<QString>("kind");
#ifdef Q_OS_UNIX
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("link to a FIFO") << "link";
#endif
    QTest::newRow("folder") << "folder";
}

void TestFileLock::notARegularFile()
{
    QFETCH(QString, kind);
    QString path = pathFor("pipe.swf");
#ifdef Q_OS_UNIX
    const QString fifo = path;
    if (kind != "folder")
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
#endif
    if (kind == "link") {
        path = pathFor("link.swf");
        QVERIFY(QFile::link(pathFor("pipe.swf"), path));
    } else if (kind == "folder") {
        path = pathFor("folder.swf");
        QVERIFY(QDir().mkdir(path));
    }
    // A FIFO without a writer would block an ordinary open for good; this
    // returns at once or the test hangs.
    const FileLock lock(path);
    QCOMPARE(lock.state(), FileLock::State::NotAFile);
}

void TestFileLock::missingFile()
{
    const FileLock lock(pathFor("missing.swf"));
    QCOMPARE(lock.state(), FileLock::State::Failed);
    QCOMPARE(lock.openError(), ENOENT);
#ifdef Q_OS_WIN
    // The system's own words, which differ between versions and languages.
    QCOMPARE(lock.errorString(), FileSafety::WindowsError(ERROR_FILE_NOT_FOUND));
#else
    QCOMPARE(lock.errorString(), QStringLiteral("No such file or directory"));
#endif
}

void TestFileLock::fileSystems_data()
{
    QTest::addColumn<QString>("calls"); // as LockFaults::lockCallsNamed
    QTest::addColumn<QString>("kind");  // "writable", "read-only" (for a user other than root), "fifo"
    // Stored as int so that the enum need not be registered as a Qt metatype; the test converts
    // state() the same way.
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("reason"); // of a lock that was not taken

    const int locked = int(FileLock::State::Locked);
    const int failed = int(FileLock::State::Failed);
    QTest::newRow("local disk") << "local" << "writable" << locked << "";
    QTest::newRow("local disk, a file the user may not write") << "local" << "read-only" << locked << "";
    QTest::newRow("locks only for writers (NFS)") << "writers only" << "writable" << locked << "";
    // The same 0444 file gets its lock on the local disk above. Here the lock needs an open for
    // writing, which the mode denies, so the outcome turns from Locked to Failed.
    QTest::newRow("locks only for writers, a file the user may not write")
            << "writers only" << "read-only" << failed
            << "this file system locks only files open for writing, and the file cannot be opened for writing "
               "(Permission denied)";
    // Found to be a FIFO before anything would open it for writing.
    QTest::newRow("locks only for writers, a FIFO")
            << "writers only" << "fifo" << int(FileLock::State::NotAFile) << "not a regular file";
    QTest::newRow("no flock, fcntl locks") << "no flock" << "writable" << locked << "";
    QTest::newRow("no locks at all") << "none" << "writable" << failed
                                     << "the file system cannot lock files (No locks available)";
}

// However the file system locks, a lock that is taken keeps a second run out,
// and one that cannot be taken says why in words a user can act on.
void TestFileLock::fileSystems()
{
#ifndef Q_OS_UNIX
    QSKIP("other file systems' locks are played through flock and fcntl, POSIX calls; Windows locks with "
          "LockFileEx on every file system");
#else
    QFETCH(QString, calls);
    QFETCH(QString, kind);
    QFETCH(int, state);
    QFETCH(QString, reason);

    const QString path = pathFor("demo.swf");
    if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0666), 0);
    else
        QVERIFY(writeFile(path, "recording"));
    const LockFaults::LockCallsInUse faults(calls);

    if (kind == "read-only") {
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0444), 0);
        if (::geteuid() == 0) {
            // Root may write any file: the row needs another user.
            QCOMPARE(::chmod(QFile::encodeName(m_dir->path()).constData(), 0755), 0);
            const pid_t child = ::fork();
            QVERIFY(child >= 0);
            if (child == 0) {
                if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(100);
                const FileLock lock(path);
                ::_exit(int(lock.state()) * 2 + (lock.errorString() == reason ? 1 : 0));
            }
            int status = 0;
            QCOMPARE(::waitpid(child, &status, 0), child);
            QVERIFY(WIFEXITED(status));
            QVERIFY2(WEXITSTATUS(status) != 100, "could not become another user");
            QCOMPARE(WEXITSTATUS(status) / 2, state);
            QVERIFY2(WEXITSTATUS(status) % 2 == 1, "another reason than expected");
            return;
        }
    }
    const FileLock lock(path);
    QCOMPARE(int(lock.state()), state);
    if (lock.state() != FileLock::State::Locked) {
        QCOMPARE(lock.errorString(), reason);
        return;
    }
    const FileLock second(path);
    QCOMPARE(second.state(), FileLock::State::InUse);
    QVERIFY(lock.StillSame());
#endif
}

// The guiless main creates a QCoreApplication, so no display is needed. The moc file is included
// because the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_GUILESS_MAIN(TestFileLock)
#include "tst_filelock.moc"
