// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/backupcopy.h"
#include "support/swfbuilder.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Question = std::function<bool(const QString &)>;

class TestBackupCopy : public QObject
{
    Q_OBJECT

private slots:
    void copyFile_data();
    void copyFile();
    void copyFileFailsWithoutSource();
};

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

    QStringList questions;
    const Question question = [&](const QString &existing) {
        questions << existing;
        return answer;
    };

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
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("missing_bk.swf"))));
}

QTEST_GUILESS_MAIN(TestBackupCopy)
#include "tst_backupcopy.moc"
