// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/fileutils.h"
#include "repair/overwritequestion.h"
#include "support/swfbuilder.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Test rows are written with '/', and compared in the platform's own form.
QString native(const char *path)
{
    return QDir::toNativeSeparators(QString::fromUtf8(path));
}
}

class TestFileUtils : public QObject
{
    Q_OBJECT

private slots:
    void pathHelpers_data();
    void pathHelpers();
    void folderPrefix_data();
    void folderPrefix();
    void copyFile_data();
    void copyFile();
    void copyFileFailsWithoutSource();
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
}

void TestFileUtils::pathHelpers()
{
    QFETCH(QString, path);
    QFETCH(QString, fileName);
    QFETCH(QString, suffix);

    QCOMPARE(pathFileName(path), fileName);
    QCOMPARE(pathSuffix(path), suffix);
}

void TestFileUtils::folderPrefix_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("prefix");

    QTest::newRow("folder") << "/videos/2024" << native("/videos/2024/");
    QTest::newRow("already ends in separator") << "/videos/" << native("/videos/");
    QTest::newRow("root keeps its one separator") << "/" << native("/");
}

void TestFileUtils::folderPrefix()
{
    QFETCH(QString, path);
    QFETCH(QString, prefix);

    QCOMPARE(::folderPrefix(path), prefix);
}

void TestFileUtils::copyFile_data()
{
    QTest::addColumn<bool>("targetExists");
    QTest::addColumn<bool>("askOverwrite");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("replaced");

    QTest::newRow("new target") << false << true << false << int(CopyMade) << false << true;
    QTest::newRow("new target, no asking") << false << false << false << int(CopyMade) << false << true;
    QTest::newRow("existing, yes") << true << true << true << int(CopyMade) << true << true;
    QTest::newRow("existing, no") << true << true << false << int(CopyDeclined) << true << false;
    QTest::newRow("existing, not asked") << true << false << true << int(CopyDeclined) << false << false;
}

void TestFileUtils::copyFile()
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

    QStringList questions;
    const OverwriteQuestion question = [&](const QString &existing) {
        questions << existing;
        return answer;
    };

    QCOMPARE(::copyFile(source, target, askOverwrite ? question : OverwriteQuestion()), result);
    QCOMPARE(questions, asked ? QStringList { target } : QStringList());
    QCOMPARE(readFile(target), QByteArray(replaced ? "new contents" : "old backup"));
    QCOMPARE(readFile(source), QByteArray("new contents"));
}

void TestFileUtils::copyFileFailsWithoutSource()
{
    QTemporaryDir dir;
    QCOMPARE(::copyFile(dir.filePath(QStringLiteral("missing.swf")),
                        dir.filePath(QStringLiteral("missing_bk.swf")), OverwriteQuestion()),
             int(CopyFailed));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("missing_bk.swf"))));
}

QTEST_GUILESS_MAIN(TestFileUtils)
#include "tst_fileutils.moc"
