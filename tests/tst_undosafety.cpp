// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/testseam.h"
#include "repair/batch.h"
#include "repair/fileutils.h"
#include "repair/fixresult.h"
#include "repair/repairfile.h"
#include "repair/restore.h"
#include "support/fusedrive.h"
#include "support/otheruser.h"
#include "support/recordings.h"
#include "support/smalldisk.h"
#include "support/snapshot.h"
#include "support/swfbuilder.h"
#include "support/swftags.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

// What a restore, a backup or a repair does when the files around it are
// not what they seem: links and hard links where recordings should be, a
// backup that is cut, of another video or a link to a private file, a
// recording that is gone, a path swapped for a link between the checks and
// the copy, descriptors that run out, a disk that fills after the backup.
// Another user is played by a throwaway account; races are made to happen
// every time through the seam between the checks and the first copied byte.
//
// The setting: a user's folder "home" (talk.swf repaired, with its backup
// talk_bk.swf, both the user's) beside root's private folder "private"
// (0700) holding a recording and a text of root's own.
class TestUndoSafety : public QObject
{
    Q_OBJECT

private slots:
    void nothingIsLostOrExposed_data();
    void nothingIsLostOrExposed();

private:
    QString home(const QString &name) const { return QDir(m_base->path()).filePath("home/" + name); }
    QString secret(const QString &name) const { return QDir(m_base->path()).filePath("private/" + name); }

    std::unique_ptr<QTemporaryDir> m_base;
};

namespace {

const QByteArray Original = recordingNeedingRepair();
const QByteArray OtherVideo = damagedRecording().tag(SwfCode::VideoFrame, "another video").end().bytes();
const QByteArray Private = damagedRecording().tag(SwfCode::VideoFrame, "root's own video").end().bytes();

#ifdef Q_OS_UNIX
bool give(const QString &path, uid_t uid, gid_t gid, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    return ::lchown(name.constData(), uid, gid) == 0 && (QFileInfo(path).isSymLink() || ::chmod(name.constData(), mode) == 0);
}

bool replaceWithLink(const QString &target, const QString &path)
{
    const QString temporary = path + ".link";
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(temporary).constData()) == 0
            && ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) == 0;
}

// Fills the file system of folder until only room bytes are free.
bool fillUpTo(const QString &folder, qint64 room)
{
    struct statvfs disk;
    if (::statvfs(QFile::encodeName(folder).constData(), &disk) != 0)
        return false;
    const qint64 free = qint64(disk.f_bavail) * qint64(disk.f_frsize);
    QFile filler(QDir(folder).filePath("filler"));
    return filler.open(QIODevice::WriteOnly) && filler.write(QByteArray(free - room, 'f')) == free - room
            && filler.flush();
}
#endif

} // namespace

void TestUndoSafety::nothingIsLostOrExposed_data()
{
    QTest::addColumn<QString>("setting"); // what differs from the plain setting
    QTest::addColumn<QString>("run");     // restore, restore+remove, restore folder, fix, fix+overwrite, analyse
    QTest::addColumn<bool>("asUser");     // run by the folder's user, or by root
    QTest::addColumn<QString>("reason");  // how the refusal starts; empty: done

    // The plain case works.
    QTest::newRow("whole backup of the file's video") << "" << "restore+remove" << true << "";
    // A link at the recording's name: only a recording this user may
    // replace, as the repair decides, is replaced.
    QTest::newRow("1: file links to another user's text, root restores")
            << "file links to text" << "restore" << false << "the file is not a whole recording";
    QTest::newRow("1: file links to a root-only file, the user restores")
            << "file links to root-only text" << "restore" << true << "the file could not be opened: Permission denied";
    QTest::newRow("1: file links into a private folder")
            << "file links to private" << "restore" << false << "it is a link to";
    // The backup must never be restored onto itself and then removed.
    QTest::newRow("2: file links to its backup")
            << "file links to backup" << "restore+remove" << true << "the backup name \"talk_bk.swf\" is the file itself";
    QTest::newRow("2: file is a hard link of its backup")
            << "file is backup" << "restore+remove" << false << "the backup name \"talk_bk.swf\" is the file itself";
    // Only a whole backup of the file's own video comes back.
    QTest::newRow("3: backup cut to half")
            << "backup cut" << "restore+remove" << true << "the backup talk_bk.swf is not a whole recording";
    QTest::newRow("3: backup cut while it is copied")
            << "backup cut after checks" << "restore+remove" << true << "the backup changed while it was copied";
    QTest::newRow("4: backup of another video")
            << "backup of another video" << "restore+remove" << true << "the backup talk_bk.swf is of another video";
    QTest::newRow("5: backup links to root's private recording, root restores")
            << "backup links to private" << "restore" << false << "the backup talk_bk.swf is a symbolic link";
    QTest::newRow("6: own write-protected file")
            << "file read-only" << "restore" << true << "the file is write-protected";
    // A recording that is gone comes back only when named.
    QTest::newRow("7: recording gone, found in its folder")
            << "file gone" << "restore folder" << true << "the recording is gone; its backup talk_bk.swf is still there";
    QTest::newRow("7: recording gone, named") << "file gone" << "restore" << true << "";
    QTest::newRow("7: a subfolder that cannot be listed")
            << "subfolder unlistable" << "restore folder" << true << "Permission denied";
    // A backup is never readable by anyone who could not read the original.
    QTest::newRow("8: fix through a link into a private folder")
            << "file links to private" << "fix" << false << "it is a link to";
    // The backup holds the bytes that were checked, whatever the path leads
    // to by the time it is copied.
    QTest::newRow("9: file swapped for a link to root's file before the backup")
            << "file swapped after checks" << "fix+overwrite" << false << "the file was replaced";
    // A failed open is no verdict on the contents.
    QTest::newRow("10: descriptors run out at the first open")
            << "no descriptors left" << "analyse" << true << "the file could not be opened: Too many open files";
    // Only a repair removes leftovers, and only those certainly dead.
    QTest::newRow("11: a look at a folder leaves the user's file named like a leftover")
            << "own file named like a leftover" << "look at folder" << true << "";
    QTest::newRow("11: a repair leaves a fresh temporary file no lock shows alive")
            << "fresh temporary file" << "fix" << true << "";
    // A drive that ignores letter case keeps the names it holds.
    QTest::newRow("13: exFAT, fix and restore under other spellings") << "exFAT" << "fix, restore" << false << "";
    // The check of a repaired copy reads what the file system holds, and
    // fusefat gives the handle that wrote a file its old bytes back.
    QTest::newRow("14: FAT through fusefat, fix and restore") << "FAT" << "fix, restore" << false << "";
    // A failed repair leaves no backup behind.
    QTest::newRow("12: disk fills after the backup") << "disk full after checks" << "fix" << false << "";
}

void TestUndoSafety::nothingIsLostOrExposed()
{
#ifndef Q_OS_UNIX
    QSKIP("each case is run as root and as the folder's user, through symbolic links, owners and modes: "
          "POSIX matters");
#else
    QFETCH(QString, setting);
    QFETCH(QString, run);
    QFETCH(bool, asUser);
    QFETCH(QString, reason);

    if (::geteuid() != 0)
        QSKIP("files of other users need root");
    const OtherUser user;
    QVERIFY2(user.created(), "useradd failed");
    m_base = std::make_unique<QTemporaryDir>();
    QVERIFY(m_base->isValid());
    QCOMPARE(::chmod(QFile::encodeName(m_base->path()).constData(), 0755), 0);
    QVERIFY(QDir(m_base->path()).mkpath("home"));
    QVERIFY(QDir(m_base->path()).mkpath("private"));
    std::optional<SmallDisk> disk;
    if (setting == "disk full after checks") {
        disk.emplace(home(""), "1m");
        QVERIFY(disk->mounted());
    }
    std::optional<FuseDrive> drive;
    if (setting == "exFAT" || setting == "FAT") {
        drive.emplace(setting == "FAT" ? FuseDrive::Kind::Fat : FuseDrive::Kind::ExFat,
                      QDir(m_base->path()).filePath("drive.img"), home(""));
        if (!drive->mounted())
            QSKIP(qPrintable(drive->whyNot()));
    }
    QVERIFY(give(secret(""), 0, 0, 0700));
    QVERIFY(writeFile(secret("secret.swf"), Private) && give(secret("secret.swf"), 0, 0, 0600));
    QVERIFY(writeFile(secret("notes.txt"), "root's notes") && give(secret("notes.txt"), 0, 0, 0600));

    // A repaired recording with the backup its repair made.
    const QString talk = home("talk.swf");
    const QString backup = home("talk_bk.swf");
    QVERIFY(writeFile(talk, Original));
    const bool fixing = run.startsWith("fix");
    if (!fixing)
        QCOMPARE(repairFile(talk, Backup::Create), Fixed);
    const QByteArray repaired = readFile(talk);
    for (const QString &path : { home(""), talk, backup }) {
        // A drive without owners keeps what it has.
        if (QFileInfo::exists(path) && !drive)
            QVERIFY(give(path, user.uid(), user.gid(), path == home("") ? 0755 : 0644));
    }

    QString named = talk;
    if (setting == "file links to text") {
        QVERIFY(writeFile(home("list.txt"), "another user's list") && give(home("list.txt"), user.uid(), user.gid(), 0644));
        QVERIFY(QFile::remove(talk) && QFile::link("list.txt", talk));
    } else if (setting == "file links to root-only text") {
        QVERIFY(writeFile(home("root.txt"), "root's own") && give(home("root.txt"), 0, 0, 0600));
        QVERIFY(QFile::remove(talk) && QFile::link("root.txt", talk));
    } else if (setting == "file links to private") {
        QVERIFY(QFile::remove(talk) && QFile::link(secret("secret.swf"), talk));
        if (fixing)
            QVERIFY(QFile::remove(backup) || !QFileInfo::exists(backup));
    } else if (setting == "file links to backup") {
        QVERIFY(QFile::remove(talk) && QFile::link("talk_bk.swf", talk));
    } else if (setting == "file is backup") {
        QVERIFY(QFile::remove(talk));
        QCOMPARE(::link(QFile::encodeName(backup).constData(), QFile::encodeName(talk).constData()), 0);
    } else if (setting == "backup cut") {
        QVERIFY(QFile::resize(backup, Original.size() / 2));
    } else if (setting == "backup of another video") {
        QVERIFY(writeFile(backup, OtherVideo));
    } else if (setting == "backup links to private") {
        QVERIFY(QFile::remove(backup) && QFile::link(secret("secret.swf"), backup));
    } else if (setting == "file read-only") {
        QVERIFY(give(talk, user.uid(), user.gid(), 0444));
    } else if (setting == "file gone") {
        QVERIFY(QFile::remove(talk));
    } else if (setting == "subfolder unlistable") {
        QVERIFY(QDir(home("")).mkpath("closed"));
        QVERIFY(give(home("closed"), 0, 0, 0700));
        named = home("");
    } else if (setting == "file swapped after checks") {
        QVERIFY(writeFile(backup, "an old backup") && give(backup, user.uid(), user.gid(), 0644));
    } else if (setting == "own file named like a leftover" || setting == "fresh temporary file") {
        QVERIFY(writeFile(home(".sonarell-abcdefghijkl.tmp"), "the user's own")
                && give(home(".sonarell-abcdefghijkl.tmp"), user.uid(), user.gid(), 0644));
    }
    // The race rows: the other user's move, made between the checks and
    // the first byte copied.
    if (setting == "backup cut after checks")
        FileSafety::SetAfterChecksForTesting([&](const QString &) { QFile::resize(backup, Original.size() / 2); });
    else if (setting == "file swapped after checks")
        FileSafety::SetAfterChecksForTesting([&](const QString &path) { replaceWithLink(secret("secret.swf"), path); });
    else if (setting == "disk full after checks")
        FileSafety::SetAfterChecksForTesting([&](const QString &) {
            // Room for the backup's pages, none for the repaired copy.
            fillUpTo(home(""), (Original.size() + 4095) / 4096 * 4096);
        });
    const auto noMoves = qScopeGuard([] { FileSafety::SetAfterChecksForTesting({}); });
    if (run == "restore folder" || run == "look at folder")
        named = home("");
    const auto before = snapshot(m_base->path());

    const auto work = [&]() -> QByteArray {
        QString answer;
        if (run.startsWith("restore")) {
            const AfterRestore after = run == "restore+remove" ? AfterRestore::RemoveBackup : AfterRestore::KeepBackup;
            for (const RestoreTarget &target : restoreTargets({ named })) {
                const RestoreReport report = restoreTarget(target, after);
                answer += QStringLiteral("%1\t%2\n").arg(int(report.restore.restored)).arg(report.restore.reason);
            }
        } else if (run == "fix, restore") {
            const bool otherSpellings = setting == "exFAT";
            const FixOutcome fixed = fixFile(home(otherSpellings ? "Talk.SWF" : "talk.swf"),
                                             { FixMode::Repair, Backup::Create, {}, {}, {} });
            answer = QDir(home("")).entryList(QDir::Files).join(' ') + '\n';
            const RestoreOutcome restored
                    = restoreOriginal(home(otherSpellings ? "TALK.swf" : "talk.swf"), AfterRestore::KeepBackup);
            answer += QStringLiteral("%1 %2 %3 %4\n")
                              .arg(int(fixed.result))
                              .arg(fixed.reason, QString::number(int(restored.restored)), restored.reason);
            answer += QDir(home("")).entryList(QDir::Files).join(' ');
        } else if (run == "look at folder") {
            for (const QString &file : listPath(named))
                answer += QStringLiteral("%1\t%2\n").arg(int(analyseFile(file) != FixFailed)).arg(file);
        } else {
            std::vector<int> spent;
            if (setting == "no descriptors left") {
                // A small limit, so that filling it is quick.
                struct rlimit limit;
                ::getrlimit(RLIMIT_NOFILE, &limit);
                limit.rlim_cur = 64;
                ::setrlimit(RLIMIT_NOFILE, &limit);
                for (int fd; (fd = ::dup(0)) >= 0;)
                    spent.push_back(fd);
            }
            const FixMode mode = run == "analyse" ? FixMode::Analyse : FixMode::Repair;
            const OverwriteQuestion yes = [](const QString &) { return true; };
            const FixOutcome outcome
                    = fixFile(named, { mode, Backup::Create, run == "fix+overwrite" ? yes : OverwriteQuestion(), {}, {} });
            for (const int fd : spent)
                ::close(fd);
            const bool done = outcome.result == Fixed || outcome.result == NotFixed;
            answer = QStringLiteral("%1\t%2\n").arg(int(done)).arg(outcome.reason);
        }
        return answer.toUtf8();
    };
    const QString answer = asUser ? user.run(work) : QString::fromUtf8(work());
    FileSafety::SetAfterChecksForTesting({});

    if (setting == "disk full after checks") {
        // The repair could not be written: the file is whole and as it was,
        // and the backup made for it is gone again.
        QVERIFY2(answer.startsWith("0\t") && answer.contains("No space left on device"), qPrintable(answer));
        QCOMPARE(readFile(talk), Original);
        QVERIFY(!QFileInfo::exists(backup));
        QCOMPARE(QDir(home("")).entryList(QDir::Files | QDir::Hidden), (QStringList { "filler", "talk.swf" }));
        return;
    }
    if (setting == "file swapped after checks") {
        QVERIFY2(answer.startsWith("0\t" + reason), qPrintable(answer));
        QCOMPARE(readFile(secret("secret.swf")), Private);
        QVERIFY2(readFile(backup) != Private, "root's private recording was copied into the user's backup");
        QCOMPARE(readFile(backup), Original);
        return;
    }
    if (setting == "exFAT" || setting == "FAT") {
        QCOMPARE(answer, QStringLiteral("talk.swf talk_bk.swf\n5  1 \ntalk.swf talk_bk.swf"));
        QCOMPARE(readFile(talk), Original);
        return;
    }
    if (setting == "own file named like a leftover") {
        QCOMPARE(snapshot(m_base->path()), before);
        return;
    }
    if (setting == "fresh temporary file") {
        QVERIFY2(answer.startsWith("1\t\n"), qPrintable(answer));
        QCOMPARE(readFile(home(".sonarell-abcdefghijkl.tmp")), QByteArray("the user's own"));
        QCOMPARE(readFile(backup), Original);
        return;
    }
    if (reason.isEmpty()) {
        QVERIFY2(answer.startsWith("1\t\n"), qPrintable(answer));
        QCOMPARE(readFile(talk), Original);
        QCOMPARE(QFileInfo::exists(backup), run != "restore+remove");
        if (setting == "file gone")
            QCOMPARE(QFileInfo(talk).ownerId(), user.uid());
        return;
    }
    // Refused: said why, and not a byte changed anywhere (but for what the
    // other user's move changed, or the restores a folder run also made).
    QVERIFY2(answer.contains(QRegularExpression("(^|\n)0\t" + QRegularExpression::escape(reason))), qPrintable(answer));
    if (setting == "backup cut after checks") {
        QCOMPARE(readFile(talk), repaired);
        QCOMPARE(QFileInfo(backup).size(), qint64(Original.size() / 2));
    } else if (setting != "subfolder unlistable") {
        QCOMPARE(snapshot(m_base->path()), before);
    }
#endif
}

QTEST_GUILESS_MAIN(TestUndoSafety)
#include "tst_undosafety.moc"
