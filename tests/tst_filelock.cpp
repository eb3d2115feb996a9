// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/filelock.h"
#include "support/swfbuilder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

// The lock a repair holds on its file, and the check that the file it read
// is still the one the path names.
using FileSafety::FileLock;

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

private:
    QString pathFor(const QString &name) const { return QDir(m_dir->path()).filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFileLock::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestFileLock::changesAreSeen_data()
{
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
    // An old modification time, so that a rewrite within the same clock
    // tick still changes it.
    const struct timeval past[2] = { { 1000000000, 0 }, { 1000000000, 0 } };
    QCOMPARE(::utimes(QFile::encodeName(path).constData(), past), 0);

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
        QCOMPARE(::utimes(QFile::encodeName(pathFor("other.swf")).constData(), past), 0);
        QCOMPARE(::rename(QFile::encodeName(pathFor("other.swf")).constData(), QFile::encodeName(path).constData()),
                 0);
    } else if (change == "remove") {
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
    const FileLock second(path);
    QCOMPARE(first.state(), FileLock::State::Locked);
    QCOMPARE(second.state(), FileLock::State::InUse);
    QCOMPARE(second.errorString(), QStringLiteral("in use by another run"));
    QVERIFY(!second.StillSame());
}

void TestFileLock::lockIsReleasedWithItsOwner()
{
    const QString path = pathFor("demo.swf");
    QVERIFY(writeFile(path, "recording"));
    {
        const FileLock first(path);
        QCOMPARE(first.state(), FileLock::State::Locked);
    }
    const FileLock again(path);
    QCOMPARE(again.state(), FileLock::State::Locked);
}

void TestFileLock::notARegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("link to a FIFO") << "link";
    QTest::newRow("folder") << "folder";
}

void TestFileLock::notARegularFile()
{
    QFETCH(QString, kind);
    const QString fifo = pathFor("pipe.swf");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QString path = fifo;
    if (kind == "link") {
        path = pathFor("link.swf");
        QVERIFY(QFile::link(fifo, path));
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
    QCOMPARE(lock.errorString(), QStringLiteral("No such file or directory"));
}

QTEST_GUILESS_MAIN(TestFileLock)
#include "tst_filelock.moc"
