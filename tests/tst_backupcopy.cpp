// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/backupcopy.h"
#include "filesafety/leftovers.h"
#include "support/staleleftovers.h"
#include "support/attributeflags.h"
#include "support/swfbuilder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <thread>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

using Question = std::function<bool(const QString &)>;

class TestBackupCopy : public QObject
{
    Q_OBJECT

private slots:
    void copyFile_data();
    void copyFile();
    void copyFileFailsWithoutSource();
    void nameInAnotherSpelling_data();
    void nameInAnotherSpelling();
    void keepsMetadata_data();
    void keepsMetadata();
    void privateWhileWritten();
    void killedWhileCopying_data();
    void killedWhileCopying();
};

namespace {

#ifdef Q_OS_UNIX
// The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type that
// st_mode also holds.
mode_t modeBits(const QString &path)
{
    // The struct keyword is needed because stat is also the name of a function.
    struct stat status
    {
    };
    ::stat(QFile::encodeName(path).constData(), &status);
    return status.st_mode & 07777;
}

QByteArray attribute(const QString &path, const char *name)
{
    QByteArray value(256, '\0');
    const ssize_t size = ::getxattr(QFile::encodeName(path).constData(), name, value.data(), size_t(value.size()));
    return size < 0 ? QByteArray() : value.left(int(size));
}
#endif

// The names in folder that are a run's temporary files.
[[maybe_unused]] QStringList temporaryFiles(const QString &folder)
{
    QStringList found;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        if (FileSafety::IsTemporaryFileName(name))
            found << QDir(folder).filePath(name);
    }
    return found;
}

} // namespace

// The column replaced says whether the target ends up with the new contents, so it is also true
// where no target existed before.
void TestBackupCopy::copyFile_data()
{
    QTest::addColumn<bool>("targetExists");
    QTest::addColumn<bool>("askOverwrite");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("replaced");

    QTest::newRow("new target") << false << true << false << int(FileSafety::CopyMade) << false << true;
    QTest::newRow("new target, no asking") << false << false << false << int(FileSafety::CopyMade) << false << true;
    QTest::newRow("existing, yes") << true << true << true << int(FileSafety::CopyMade) << true << true;
    QTest::newRow("existing, no") << true << true << false << int(FileSafety::CopyDeclined) << true << false;
    // With nobody to ask, an existing backup is kept. The answer is set to yes here to show that
    // it plays no part.
    QTest::newRow("existing, not asked") << true << false << true << int(FileSafety::CopyDeclined) << false << false;
}

void TestBackupCopy::copyFile()
{
    QFETCH(bool, targetExists);
    QFETCH(bool, askOverwrite);
    QFETCH(bool, answer);
    QFETCH(int, result);
    QFETCH(bool, asked);
    QFETCH(bool, replaced);

    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("Demo.swf"));
    const QString target = dir.filePath(QStringLiteral("Demo_bk.swf"));
    QVERIFY(writeFile(source, "new contents"));
    if (targetExists)
        QVERIFY(writeFile(target, "old backup"));

    // Collects each path the copy asks about, so the comparison below checks both how often it
    // asked and about which file.
    QStringList questions;
    const Question question = [&](const QString &existing) {
        questions << existing;
        return answer;
    };

    // An empty std::function stands for a caller that cannot be asked.
    QCOMPARE(FileSafety::copyFile(source, target, askOverwrite ? question : Question()), result);
    QCOMPARE(questions, asked ? QStringList { target } : QStringList());
    QCOMPARE(readFile(target), QByteArray(replaced ? "new contents" : "old backup"));
    QCOMPARE(readFile(source), QByteArray("new contents"));
}

void TestBackupCopy::copyFileFailsWithoutSource()
{
    QTemporaryDir dir;
    QCOMPARE(FileSafety::copyFile(dir.filePath(QStringLiteral("missing.swf")),
                                  dir.filePath(QStringLiteral("missing_bk.swf")), Question()),
             int(FileSafety::CopyFailed));
    // A failed copy must not leave an empty file under the backup's name.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("missing_bk.swf"))));
}

void TestBackupCopy::nameInAnotherSpelling_data()
{
    QTest::addColumn<bool>("backupExists");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("result");

    // Where letter case counts, DEMO_BK.SWF is a file of its own: it is
    // neither the backup nor in its way, and stays as it is.
    QTest::newRow("only the other spelling") << false << false << int(FileSafety::CopyMade);
    QTest::newRow("both, kept") << true << false << int(FileSafety::CopyDeclined);
    QTest::newRow("both, replaced") << true << true << int(FileSafety::CopyMade);
}

void TestBackupCopy::nameInAnotherSpelling()
{
#ifndef Q_OS_UNIX
    QSKIP("needs a folder where letter case counts, and a descriptor to copy from");
#else
    QFETCH(bool, backupExists);
    QFETCH(bool, answer);
    QFETCH(int, result);

    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("Demo.swf"));
    const QString target = dir.filePath(QStringLiteral("Demo_bk.swf"));
    const QString other = dir.filePath(QStringLiteral("DEMO_BK.SWF"));
    QVERIFY(writeFile(source, "new contents"));
    QVERIFY(writeFile(other, "another file"));
    if (QFile::exists(target))
        QSKIP("the temporary folder ignores letter case");
    if (backupExists)
        QVERIFY(writeFile(target, "old backup"));

    const int fd = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    const auto closeSource = qScopeGuard([fd] { ::close(fd); });
    QString reason;
    const Question question = [answer](const QString &) { return answer; };
    QCOMPARE(FileSafety::copyFile(fd, target, question, &reason), result);
    QCOMPARE(readFile(target), QByteArray(result == FileSafety::CopyMade ? "new contents" : "old backup"));
    QCOMPARE(readFile(other), QByteArray("another file"));
#endif
}

void TestBackupCopy::keepsMetadata_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<bool>("attributes");
    QTest::addColumn<int>("flags");

    QTest::newRow("owner only") << 0600 << false << false << 0;
    QTest::newRow("group may read") << 0640 << false << false << 0;
    QTest::newRow("read-only for all") << 0444 << false << false << 0;
    QTest::newRow("open to all") << 0666 << false << false << 0;
    QTest::newRow("a user's file backed up by root") << 0640 << true << false << 0;
    QTest::newRow("user attribute and ACL") << 0640 << false << true << 0;
#ifdef Q_OS_LINUX
    QTest::newRow("noatime and nodump") << 0644 << false << false << int(FS_NOATIME_FL | FS_NODUMP_FL);
#endif
}

// The backup is as private as the recording, and belongs to whom it belongs.
void TestBackupCopy::keepsMetadata()
{
#ifndef Q_OS_UNIX
    QSKIP("modes, owners, extended attributes and ACLs are POSIX metadata; a Windows backup's attributes are "
          "tested with the repair");
#else
    QFETCH(int, mode);
    QFETCH(bool, otherOwner);
    QFETCH(bool, attributes);
    QFETCH(int, flags);

    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("Demo.swf"));
    const QString target = dir.filePath(QStringLiteral("Demo_bk.swf"));
    const QByteArray name = QFile::encodeName(source);
    QVERIFY(writeFile(source, "a recording"));
    if (otherOwner) {
        if (::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        QCOMPARE(::chown(name.constData(), 1234, 5678), 0);
    }
    // user::rw-, user 1000 r--, group::r--, mask::r--, other::---
    const QByteArray acl = hex("02000000 0100 0600 FFFFFFFF 0200 0400 E8030000 0400 0400 FFFFFFFF"
                               "1000 0400 FFFFFFFF 2000 0000 FFFFFFFF");
    if (attributes
        && (::setxattr(name.constData(), "user.sonarell.note", "blue", 4, 0) != 0
            || ::setxattr(name.constData(), "system.posix_acl_access", acl.constData(), size_t(acl.size()), 0) != 0))
        QSKIP("this file system keeps no user attributes or ACLs");
    if (!attributes)
        QCOMPARE(::chmod(name.constData(), mode_t(mode)), 0);
    AttributeFlags flagsSet;
    if (flags && !flagsSet.add(source, flags))
        QSKIP("this file system keeps no noatime and nodump flags");
    const mode_t wanted = modeBits(source);

    QString reason;
    QCOMPARE(FileSafety::copyFile(source, target, Question(), &reason), int(FileSafety::CopyMade));

    QCOMPARE(readFile(target), QByteArray("a recording"));
    QCOMPARE(modeBits(target), wanted);
    struct stat original
    {
    };
    struct stat backup
    {
    };
    QCOMPARE(::stat(name.constData(), &original), 0);
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &backup), 0);
    QCOMPARE(backup.st_uid, original.st_uid);
    QCOMPARE(backup.st_gid, original.st_gid);
    if (attributes) {
        QCOMPARE(attribute(target, "user.sonarell.note"), QByteArray("blue"));
        QCOMPARE(attribute(target, "system.posix_acl_access"), acl);
    }
    if (flags)
        QCOMPARE(AttributeFlags::of(target) & flags, flags);
#endif
}

// While its bytes are being written, the backup of a recording that anyone
// may read is still readable by its owner alone: until it is complete it
// is not the recording's yet. The source is a FIFO here, so that the copy
// can be looked at half-way.
void TestBackupCopy::privateWhileWritten()
{
#ifndef Q_OS_UNIX
    QSKIP("the copy is made to wait on a FIFO, which Windows does not have");
#else
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("Demo.swf"));
    const QString target = dir.filePath(QStringLiteral("Demo_bk.swf"));
    const mode_t umaskBefore = ::umask(0);
    const auto restoreUmask = qScopeGuard([&] { ::umask(umaskBefore); });
    QCOMPARE(::mkfifo(QFile::encodeName(source).constData(), 0666), 0);

    // More than the copy reads at once: the first part lands in the copy
    // while the copy waits for the rest.
    const QByteArray bytes(1536 * 1024, 'x');
    FileSafety::CopyResult result = FileSafety::CopyFailed;
    QFile fifo(source);
    std::thread copier([&] { result = FileSafety::copyFile(source, target, Question()); });
    // Also when a check below fails: the copy ends once the FIFO closes.
    const auto finish = [&] {
        fifo.close();
        if (copier.joinable())
            copier.join();
    };
    const auto finishOnFailure = qScopeGuard(finish);
    QVERIFY(fifo.open(QIODevice::WriteOnly));
    QCOMPARE(fifo.write(bytes), qint64(bytes.size()));
    QVERIFY(fifo.flush());
    QStringList halfWay;
    QTRY_VERIFY((halfWay = temporaryFiles(dir.path())).size() == 1 && QFileInfo(halfWay.first()).size() > 0);
    const mode_t modeHalfWay = modeBits(halfWay.first());
    const bool targetHalfWay = QFile::exists(target);
    finish();
    QCOMPARE(int(modeHalfWay), 0600);
    QVERIFY2(!targetHalfWay, "the backup had its name before it was complete");
    QCOMPARE(int(result), int(FileSafety::CopyMade));
    QCOMPARE(int(modeBits(target)), 0666);
    QCOMPARE(readFile(target), bytes);
#endif
}

void TestBackupCopy::killedWhileCopying_data()
{
    QTest::addColumn<bool>("oldBackup");
    QTest::newRow("new backup") << false;
    QTest::newRow("replacing an old backup") << true;
}

// A run killed at a random moment of a large backup leaves under the
// backup's name the complete copy, or what was there before (nothing, or
// the old backup), never a cut-short copy; what it leaves besides is only
// its temporary file, which the next run cleans away.
void TestBackupCopy::killedWhileCopying()
{
#ifndef Q_OS_UNIX
    QSKIP("the copy is killed in a forked child, and Windows has no fork");
#else
    QFETCH(bool, oldBackup);
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("Demo.swf"));
    const QString target = dir.filePath(QStringLiteral("Demo_bk.swf"));
    QByteArray original(48 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < original.size(); ++i)
        original[i] = char(i * 7 + i / 4099);
    QVERIFY(writeFile(source, original));
    const QByteArray before = oldBackup ? QByteArray("an older backup") : QByteArray();
    const Question yes = [](const QString &) { return true; };

    // A backup made by a child process, as the killed ones are; the first
    // fills the page cache, the second tells how long a whole one takes
    // here, to kill anywhere inside it.
    const auto startCopy = [&] {
        const pid_t child = ::fork();
        if (child == 0) {
            FileSafety::copyFile(source, target, yes);
            ::_exit(0);
        }
        return child;
    };
    qint64 copyMs = 0;
    for (int warm = 0; warm < 2; ++warm) {
        QElapsedTimer clock;
        clock.start();
        const pid_t child = startCopy();
        QVERIFY(child > 0);
        QCOMPARE(::waitpid(child, nullptr, 0), child);
        copyMs = std::max<qint64>(clock.elapsed(), 20);
    }
    QCOMPARE(readFile(target), original);

    int complete = 0;
    int untouched = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        QFile::remove(target);
        if (oldBackup)
            QVERIFY(writeFile(target, before));
        const pid_t child = startCopy();
        QVERIFY(child > 0);
        QTest::qSleep(int(QRandomGenerator::global()->bounded(copyMs)));
        ::kill(child, SIGKILL);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);

        const QFileInfo backup(target);
        if (backup.exists() && backup.size() == original.size()) {
            QVERIFY2(readFile(target) == original, "the backup is complete in size but not in bytes");
            ++complete;
        } else if (oldBackup) {
            QCOMPARE(readFile(target), before);
            ++untouched;
        } else {
            QVERIFY2(!backup.exists(), qPrintable(QStringLiteral("a cut backup of %1 bytes").arg(backup.size())));
            ++untouched;
        }
        // What the killed run left is dead, and the next run's cleaning
        // takes it away once it has lain long enough.
        makeLeftoversStale(dir.path());
        const int folder = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(folder >= 0);
        for (const QString &leftover : temporaryFiles(dir.path()))
            FileSafety::RemoveDeadTemporaryFile(folder, QFile::encodeName(QFileInfo(leftover).fileName()));
        ::close(folder);
        QCOMPARE(temporaryFiles(dir.path()), QStringList());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), backup.exists() ? 2 : 1);
    }
    qInfo("%d kills: %d left the complete backup, %d what was there before", complete + untouched, complete, untouched);
#endif
}

// The tests need no display, so main() is made without a GUI application. The moc output is
// included below because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_GUILESS_MAIN(TestBackupCopy)
#include "tst_backupcopy.moc"
