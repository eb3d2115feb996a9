#include "repair/folderwalk.h"
#include "support/swfbuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

class TestFolderWalk : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void walk_data();
    void walk();
    void linkBackToAncestorIsNotEnteredAgain();
    void linkElsewhereIsFollowed();
    void nullPathStandsForNothing();

private:
    // Creates files (names ending in '/' are folders) under the temporary dir.
    void make(const QStringList &entries);
    QStringList walked(const QString &relative) const;

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFolderWalk::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestFolderWalk::make(const QStringList &entries)
{
    for (const QString &entry : entries) {
        const QString path = m_dir->filePath(entry);
        if (entry.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir().mkpath(path));
        } else {
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QVERIFY(writeFile(path, "x"));
        }
    }
}

QStringList TestFolderWalk::walked(const QString &relative) const
{
    QStringList files;
    walkPath(relative.isEmpty() ? m_dir->path() : m_dir->filePath(relative),
             [&](const QString &file) {
                 files << QDir::fromNativeSeparators(file).mid(m_dir->path().size() + 1);
             });
    return files;
}

void TestFolderWalk::walk_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("a single file stands for itself")
            << QStringList { "one.swf" } << "one.swf" << QStringList { "one.swf" };
    QTest::newRow("any file named stands for itself, whatever its name")
            << QStringList { "notes.txt" } << "notes.txt" << QStringList { "notes.txt" };
    QTest::newRow("a missing path is handed on as a file")
            << QStringList() << "gone.swf" << QStringList { "gone.swf" };
    QTest::newRow("depth first, case-insensitive name order, folders between files")
            << QStringList { "b.swf", "A.swf", "c.swf", "bb/", "bb/z.swf", "bb/deeper/", "bb/deeper/y.swf",
                             "Ba/x.swf" }
            << ""
            << QStringList { "A.swf", "b.swf", "Ba/x.swf", "bb/deeper/y.swf", "bb/z.swf", "c.swf" };
    QTest::newRow("extension in capitals is found, further extensions are not")
            << QStringList { "LOUD.SWF", "Mixed.Swf", "old.swf.bak", "movie.swfx", "notes.txt" } << ""
            << QStringList { "LOUD.SWF", "Mixed.Swf" };
    QTest::newRow("an empty folder adds nothing") << QStringList { "empty/" } << "empty" << QStringList();
    QTest::newRow("a folder named like a video is walked, not listed")
            << QStringList { "trip.swf/", "trip.swf/inside.swf" } << ""
            << QStringList { "trip.swf/inside.swf" };
}

void TestFolderWalk::walk()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, start);
    QFETCH(QStringList, expected);

    make(entries);
    QCOMPARE(walked(start), expected);
}

void TestFolderWalk::linkBackToAncestorIsNotEnteredAgain()
{
    make({ "top/a.swf", "top/sub/b.swf" });
    QVERIFY(QFile::link(m_dir->filePath("top"), m_dir->filePath("top/sub/loop")));
    QVERIFY(QFile::link(m_dir->filePath("top/sub"), m_dir->filePath("top/sub/self")));

    QCOMPARE(walked("top"), QStringList({ "top/a.swf", "top/sub/b.swf" }));
}

void TestFolderWalk::linkElsewhereIsFollowed()
{
    // A link to a folder that is not an ancestor is an ordinary folder, even
    // when it leads to a sibling that is walked as well.
    make({ "top/a/one.swf", "top/b/" });
    QVERIFY(QFile::link(m_dir->filePath("top/a"), m_dir->filePath("top/b/link")));

    QCOMPARE(walked("top"), QStringList({ "top/a/one.swf", "top/b/link/one.swf" }));
}

void TestFolderWalk::nullPathStandsForNothing()
{
    int calls = 0;
    walkPath(QString(), [&](const QString &) { ++calls; });
    QCOMPARE(calls, 0);

    QStringList files;
    walkPath(QString(""), [&](const QString &file) { files << file; });
    QCOMPARE(files, QStringList { QString("") });
}

QTEST_GUILESS_MAIN(TestFolderWalk)
#include "tst_folderwalk.moc"
