// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/replaceability.h"
#include "filesafety/replacementfile.h"
#include "support/attributeflags.h"
#include "support/otheruser.h"
#include "support/sharedfolder.h"
#include "support/swfbuilder.h"
#include "support/windowshold.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_LINUX
#include <linux/fs.h>
#endif
#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

// Checks the question whether a file may be replaced, and the replacement itself, against real
// files, owners, modes and chattr flags. Two tests are driven by tables: each row describes a
// folder, a file and who acts, and the test builds that scene with SharedFolder before acting as
// root or, through OtherUser, as an ordinary user. Those two need root and skip without it, while
// the flags test works on a temporary folder of its own. After acting, the table-driven tests also
// list the folder, so a stray temporary file fails them.
class TestReplacement : public QObject
{
    Q_OBJECT

private slots:
    void whyNotReplaceable_data();
    void whyNotReplaceable();
    void ownerIsKeptOrTheReplacementFails_data();
    void ownerIsKeptOrTheReplacementFails();
    void attributeFlagsAreKept();
};

namespace {
[[maybe_unused]] const QString Root = QStringLiteral("root");
[[maybe_unused]] const QString User = QStringLiteral("user");
} // namespace

void TestReplacement::whyNotReplaceable_data()
{
#ifdef Q_OS_WIN
    // Windows has neither owners and modes in this sense nor chattr flags:
    // its write protection is the read-only attribute, and a program that
    // holds the file open without sharing it keeps it from being replaced.
    QTest::addColumn<QString>("hold"); // as WindowsHold
    QTest::addColumn<QString>("reason");
    QTest::newRow("plain file") << ""
                                << "";
    QTest::newRow("read-only attribute") << "read-only"
                                         << "the file is read-only (its read-only attribute is set)";
    QTest::newRow("open in another program without sharing")
            << "held open"
            << "the file is in use by another program; close it there and try again";
#else
    QTest::addColumn<bool>("asUser");
    QTest::addColumn<QString>("folderOwner");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("folderFlags");
    QTest::addColumn<QString>("fileOwner");
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<int>("fileFlags");
    QTest::addColumn<QString>("reason"); // how it starts; {folder} for the folder

    const QString none;
    QTest::newRow("root, plain file") << false << Root << 0755 << 0 << Root << 0644 << 0 << none;
    QTest::newRow("root, read-only file: root may write it, as rm does")
            << false << Root << 0755 << 0 << Root << 0444 << 0 << none;
    QTest::newRow("root, immutable file")
            << false << Root << 0755 << 0 << Root << 0644 << FS_IMMUTABLE_FL << "the file is immutable (chattr +i)";
    QTest::newRow("root, append-only file")
            << false << Root << 0755 << 0 << Root << 0644 << FS_APPEND_FL << "the file is append-only (chattr +a)";
    QTest::newRow("root, immutable folder") << false << Root << 0755 << FS_IMMUTABLE_FL << Root << 0644 << 0
                                            << "the folder \"{folder}\" is immutable (chattr +i)";
    QTest::newRow("root, append-only folder") << false << Root << 0755 << FS_APPEND_FL << Root << 0644 << 0
                                              << "the folder \"{folder}\" is append-only (chattr +a)";
    QTest::newRow("root, file with noatime and nodump")
            << false << Root << 0755 << 0 << Root << 0644 << (FS_NOATIME_FL | FS_NODUMP_FL) << none;

    QTest::newRow("user, own file") << true << User << 0755 << 0 << User << 0644 << 0 << none;
    QTest::newRow("user, own read-only file")
            << true << User << 0755 << 0 << User << 0444 << 0
            << "the file is write-protected (this user has no write permission on it)";
    QTest::newRow("user, own file in a folder not theirs")
            << true << Root << 0755 << 0 << User << 0644 << 0 << "this user may not write in the folder \"{folder}\"";
    QTest::newRow("user, another's writable file in a sticky folder")
            << true << Root << 01777 << 0 << Root << 0666 << 0
            << "the folder \"{folder}\" is sticky (like /tmp) and the file belongs to another user";
    QTest::newRow("user, own file in a sticky folder") << true << Root << 01777 << 0 << User << 0644 << 0 << none;
    QTest::newRow("user, another's file in the user's sticky folder")
            << true << User << 01777 << 0 << Root << 0666 << 0 << "the file belongs to user root (0)";
    QTest::newRow("user, another's group-writable file in a shared folder")
            << true << "root:user" << 0775 << 0 << "root:user" << 0664 << 0 << "the file belongs to user root (0)";
    QTest::newRow("user, own file of a group the user is not in")
            << true << User << 0755 << 0 << "user:root" << 0644 << 0 << "the file's group is group root (0)";
#endif
}

// Asked before a repair makes its backup: every row but the allowed ones
// names what stops the replacement.
void TestReplacement::whyNotReplaceable()
{
#ifdef Q_OS_WIN
    QFETCH(QString, hold);
    QFETCH(QString, reason);
    const QTemporaryDir dir;
    const QString path = QDir::toNativeSeparators(dir.filePath(QStringLiteral("movie.swf")));
    QVERIFY(writeFile(path, "a recording"));
    WindowsHold held(path, hold);
    QVERIFY2(held.inPlace(), qPrintable(hold));

    const QString answer = FileSafety::WhyNotReplaceable(path);

    if (reason.isEmpty())
        QCOMPARE(answer, QString());
    else
        QVERIFY2(answer.startsWith(reason), qPrintable(answer));
    held.release();
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList { QStringLiteral("movie.swf") });
    QCOMPARE(readFile(path), QByteArray("a recording"));
#else
    QFETCH(bool, asUser);
    QFETCH(QString, folderOwner);
    QFETCH(int, folderMode);
    QFETCH(int, folderFlags);
    QFETCH(QString, fileOwner);
    QFETCH(int, fileMode);
    QFETCH(int, fileFlags);
    QFETCH(QString, reason);

    if (::geteuid() != 0)
        QSKIP("owners, modes of other users and chattr flags need root");
    const OtherUser user;
    QVERIFY2(user.created(), "useradd failed");
    SharedFolder shared(user);
    QVERIFY(shared.make(folderOwner, folderMode, fileOwner, fileMode, "a recording"));
    const QString folder = shared.folder();
    const QString path = shared.path();
    AttributeFlags fileFlagsSet;
    AttributeFlags folderFlagsSet;
    if ((fileFlags && !fileFlagsSet.add(path, fileFlags)) || (folderFlags && !folderFlagsSet.add(folder, folderFlags)))
        QSKIP("this file system keeps no chattr flags");

    const QString answer = asUser ? user.run([&] { return FileSafety::WhyNotReplaceable(path).toUtf8(); })
                                  : FileSafety::WhyNotReplaceable(path);

    const QString expected = QString(reason).replace(QStringLiteral("{folder}"), folder);
    if (expected.isEmpty())
        QCOMPARE(answer, QString());
    else
        QVERIFY2(answer.startsWith(expected), qPrintable(answer));
    // Asking leaves nothing behind, a trial replacement included.
    QCOMPARE(shared.entries(), QStringList { QStringLiteral("movie.swf") });
    QCOMPARE(readFile(path), QByteArray("a recording"));
#endif
}

void TestReplacement::ownerIsKeptOrTheReplacementFails_data()
{
    QTest::addColumn<bool>("asUser");
    QTest::addColumn<QString>("fileOwner");
    QTest::addColumn<bool>("replaced");

    QTest::newRow("root replaces a user's file: the user keeps it") << false << "user:user" << true;
    // Group "user" may write both the 0664 file and the 0775 folder, so ownership is the only
    // thing left to stop this.
    QTest::newRow("a user cannot take over root's group-writable file") << true << "root:user" << false;
}

// Whatever was asked beforehand, the replacement itself never gives a file
// another owner or group.
void TestReplacement::ownerIsKeptOrTheReplacementFails()
{
#ifndef Q_OS_UNIX
    QSKIP("owners and groups are POSIX matters");
#else
    QFETCH(bool, asUser);
    QFETCH(QString, fileOwner);
    QFETCH(bool, replaced);

    if (::geteuid() != 0)
        QSKIP("files of other users need root");
    const OtherUser user;
    QVERIFY2(user.created(), "useradd failed");
    SharedFolder shared(user);
    QVERIFY(shared.make(QStringLiteral("root:user"), 0775, fileOwner, 0664, "old"));
    const QString path = shared.path();
    struct stat before;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);

    const auto replace = [&] {
        FileSafety::CReplacementFile file;
        const bool done = file.Open(path) && file.WriteAt(0, "new", 3) && file.Finish() && file.Replace();
        return done ? QByteArray() : file.ErrorString().toUtf8();
    };
    const QString error = asUser ? user.run(replace) : QString::fromUtf8(replace());

    QCOMPARE(error.isEmpty(), replaced);
    if (!replaced)
        QVERIFY2(error.startsWith(QStringLiteral("the file belongs to user root (0)")), qPrintable(error));
    QCOMPARE(readFile(path), QByteArray(replaced ? "new" : "old"));
    struct stat after;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(shared.entries(), QStringList { QStringLiteral("movie.swf") });
#endif
}

// Flags a user set with chattr stay on the new file; those that describe
// how the file system stores it are its own.
void TestReplacement::attributeFlagsAreKept()
{
#ifndef Q_OS_LINUX
    QSKIP("chattr flags are Linux's");
#else
    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("movie.swf"));
    QVERIFY(writeFile(path, "old"));
    const int kept = FS_NOATIME_FL | FS_NODUMP_FL;
    AttributeFlags flags;
    if (!flags.add(path, kept))
        QSKIP("this file system keeps no noatime and nodump flags");

    FileSafety::CReplacementFile file;
    QVERIFY(file.Open(path) && file.WriteAt(0, "new", 3) && file.Finish());
    QVERIFY2(file.Replace(), qPrintable(file.ErrorString()));

    QCOMPARE(readFile(path), QByteArray("new"));
    QCOMPARE(AttributeFlags::of(path) & kept, kept);
#endif
}

QTEST_GUILESS_MAIN(TestReplacement)
#include "tst_replacement.moc"
