// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/fileutils.h"

#include <QDir>
#include <QTest>

namespace {
// Test rows are written with '/', and compared in the platform's own form.
QString native(const char *path)
{
    // On Windows this turns each '/' into '\'; elsewhere the path stays as written.
    return QDir::toNativeSeparators(QString::fromUtf8(path));
}
}

// Qt Test runs each test slot once per row of the table that its _data slot fills, so a new case
// needs only a new row.
class TestFileUtils : public QObject
{
    Q_OBJECT

private slots:
    void pathHelpers_data();
    void pathHelpers();
    void folderPrefix_data();
    void folderPrefix();
    void backupNames_data();
    void backupNames();
};

void TestFileUtils::pathHelpers_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("suffix");

    QTest::newRow("plain") << native("/videos/demo.swf") << "demo.swf" << "swf";
    QTest::newRow("upper case kept") << native("/videos/DEMO.SWF") << "DEMO.SWF" << "SWF";
    QTest::newRow("last dot counts") << native("/videos/demo.swf.bak") << "demo.swf.bak" << "bak";
    QTest::newRow("no dot") << native("/videos/demo") << "demo" << "";
    QTest::newRow("dot only in a folder") << native("/my.videos/demo") << "demo" << "";
    QTest::newRow("trailing dot") << native("/videos/demo.") << "demo." << "";
    QTest::newRow("no separator") << "demo.swf" << "demo.swf" << "swf";
    QTest::newRow("ends in separator") << native("/videos/") << "" << "";
    QTest::newRow("empty") << "" << "" << "";
#ifdef Q_OS_WIN
    // Windows takes either separator, and a path typed there may mix them.
    QTest::newRow("both separators, slash last") << "C:\\videos/2024/demo.swf" << "demo.swf" << "swf";
    QTest::newRow("both separators, backslash last") << "C:/videos\\demo.swf" << "demo.swf" << "swf";
#endif
}

void TestFileUtils::pathHelpers()
{
    QFETCH(QString, path);
    QFETCH(QString, fileName);
    QFETCH(QString, suffix);

    QCOMPARE(pathFileName(path), fileName);
    QCOMPARE(pathSuffix(path), suffix);
}

void TestFileUtils::backupNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("original"); // empty: no backup name
    QTest::addColumn<QString>("other");
    QTest::addColumn<bool>("backupOfOther");

    QTest::newRow("the rule's own spelling") << "Talk_bk.swf" << "Talk.swf" << "Talk.swf" << true;
    // The original's name comes back with ".swf" in small letters, whatever the case of the
    // backup's suffix.
    QTest::newRow("suffix in capitals") << "Talk_BK.SWF" << "Talk.swf" << "Talk.swf" << true;
    QTest::newRow("name in another case") << "talk_bk.swf" << "talk.swf" << "TALK.SWF" << true;
    // The whole name must match: "Talks" merely starting with "Talk" is not enough.
    QTest::newRow("another name") << "Talks_bk.swf" << "Talks.swf" << "Talk.swf" << false;
    QTest::newRow("no underscore") << "Talkbk.swf" << "" << "Talk.swf" << false;
    QTest::newRow("a recording, not a backup") << "Talk.swf" << "" << "Talk.swf" << false;
    // Just one "_bk" comes off, leaving "Talk_bk.swf", which equals "talk_BK.swf" when case is
    // ignored.
    QTest::newRow("a backup of a backup") << "Talk_bk_bk.swf" << "Talk_bk.swf" << "talk_BK.swf" << true;
}

// The rule the repair names its backups by and the walks find them by.
void TestFileUtils::backupNames()
{
    QFETCH(QString, name);
    QFETCH(QString, original);
    QFETCH(QString, other);
    QFETCH(bool, backupOfOther);

    QCOMPARE(backupOriginalName(name), original);
    QCOMPARE(isBackupOf(name, other), backupOfOther);
    // The name the repair gives the backup of other is one the walk finds.
    const QString made = pathFileName(backupPath(native("/videos/") + other));
    QVERIFY(isBackupOf(made, other));
    // Case is ignored because the suffix comes back in small letters: "TALK.SWF" returns as
    // "TALK.swf".
    QCOMPARE(backupOriginalName(made).compare(other, Qt::CaseInsensitive), 0);
}

void TestFileUtils::folderPrefix_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("prefix");

    // The input keeps its '/' on purpose, so the function itself must convert the separators as
    // well as add the last one.
    QTest::newRow("folder") << "/videos/2024" << native("/videos/2024/");
    QTest::newRow("already ends in separator") << "/videos/" << native("/videos/");
    QTest::newRow("root keeps its one separator") << "/" << native("/");
}

void TestFileUtils::folderPrefix()
{
    QFETCH(QString, path);
    QFETCH(QString, prefix);

    // Without "::" the name would find this class's own slot, which takes no arguments and hides
    // the function under test.
    QCOMPARE(::folderPrefix(path), prefix);
}

QTEST_GUILESS_MAIN(TestFileUtils)
#include "tst_fileutils.moc"
