// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/fileutils.h"

#include <QDir>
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

QTEST_GUILESS_MAIN(TestFileUtils)
#include "tst_fileutils.moc"
