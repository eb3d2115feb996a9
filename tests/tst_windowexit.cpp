// SPDX-License-Identifier: GPL-3.0-or-later

// The window's program must end once its window has closed, also after it
// has read files: everything the window starts to read them (a job's thread,
// the workers beneath it, the thread that reads a file whole) must be over,
// and must have left nothing behind that the program's end waits for.
//
// What is tested is main itself returning and the process ending: this
// program returns from main as the real one does, and the test's timeout
// (set in CMakeLists.txt) fails a process that stays. Each round lists a
// folder, so that the folder walk, the analysis and the whole reading of the
// files that need repair all run on their threads, and the rounds give the
// ends of those threads several chances to go wrong.

#include "app/sonarell.h"

#include "support/recordings.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

class TestWindowExit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readingFoldersLetsTheProgramEnd();

private:
    QTemporaryDir m_folder;
};

void TestWindowExit::initTestCase()
{
    QVERIFY(m_folder.isValid());
    // Recordings that need repair, so that each is also read whole; one in a
    // subfolder, so that the walk goes down into it; and a file that the
    // walk leaves out.
    const QByteArray recording = recordingNeedingRepair();
    QVERIFY(QDir(m_folder.path()).mkdir(QStringLiteral("talks")));
    for (const char *name : { "a.swf", "B.SWF", "talks/c.swf" })
        QVERIFY(writeFile(m_folder.filePath(QLatin1String(name)), recording));
    QVERIFY(writeFile(m_folder.filePath(QStringLiteral("notes.txt")), "not a recording"));
}

void TestWindowExit::readingFoldersLetsTheProgramEnd()
{
    for (int round = 0; round < 8; ++round) {
        Sonarell window;
        window.show();
        window.addPath(m_folder.path());
        QTRY_VERIFY_WITH_TIMEOUT(!window.isBusy() && !window.isReadingWhole(), 60 * 1000);
        QCOMPARE(window.files().size(), 3);
        window.close();
    }
}

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    installZlib();
    TestWindowExit test;
    // Returned as the program returns it: no ending by hand here.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowexit.moc"
