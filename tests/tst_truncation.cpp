// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/fixresult.h"
#include "support/filesafety.h"
#include "support/swfbuilder.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

// A file cut short anywhere (a copy that stopped, a download that broke off)
// must never crash analysis or repair, never give a status the list cannot
// show, and never lose the file: whatever the verdict, the file keeps its
// bytes unless it was repaired, and no temporary file is left beside it.
//
// The sweep cuts a real recording at every length up to 4 KiB, where the
// header, the recorder tag, the stream head and the first frames lie, and
// then at a stride through the rest of the file, up to its whole length,
// which is repaired.

namespace {

constexpr qsizetype DenseLengths = 4096;
// A prime, so the cuts fall at ever different places within the tags.
constexpr qsizetype Stride = 61;

// Every length up to DenseLengths, then every Stride bytes, then the whole.
QList<qsizetype> cutLengths(qsizetype size)
{
    QList<qsizetype> lengths;
    for (qsizetype length = 0; length < size; length += length < DenseLengths ? 1 : Stride)
        lengths.append(length);
    lengths.append(size);
    return lengths;
}

} // namespace

class TestTruncation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyCut_data();
    void everyCut();

private:
    // What is wrong after analysing and repairing the file cut to length, in
    // words for the failure message; empty when all is well.
    QString checkCut(const QByteArray &cut);
    QStringList folderContents() const;
    void emptyFolder() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

void TestTruncation::initTestCase()
{
    installZlib();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = QDir::toNativeSeparators(QDir(m_dir->path()).filePath("cut.swf"));
}

void TestTruncation::everyCut_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::newRow("uncompressed") << QFINDTESTDATA("data/rec-44k-stereo-64k-15fps.swf");
    // Cut inside the deflated data, the inflating step gets a broken stream.
    QTest::newRow("compressed") << QFINDTESTDATA("data/rec-44k-mono-48k-25fps-cws.swf");
}

void TestTruncation::everyCut()
{
    QFETCH(QString, fixture);
    const QByteArray whole = readFile(fixture);
    QVERIFY(whole.size() > DenseLengths);

    for (const qsizetype length : cutLengths(whole.size())) {
        const QString fault = checkCut(whole.left(length));
        QVERIFY2(fault.isEmpty(), qPrintable(QString("cut to %1 of %2 bytes: %3").arg(length).arg(whole.size())
                                                     .arg(fault)));
    }
}

QString TestTruncation::checkCut(const QByteArray &cut)
{
    for (const Backup backup : { Backup::None, Backup::Create }) {
        emptyFolder();
        SafetyRun run;
        const QString broken = checkFileSafety(m_path, cut, backup, &run);
        if (!broken.isEmpty())
            return broken;
        // Stricter than the general promise: the backup is made only once
        // the whole file was read and judged repairable, just before the
        // rewrite, which reads the same bytes again and cannot fail where the
        // reading succeeded. So a backup exists exactly when the file was
        // repaired.
        // A real recording's recorder tag comes first, so its repair is seen
        // by the analysis.
        if (run.rewritten && run.analysedAfter != Fixed)
            return QString("a repaired cut analyses as %1").arg(int(run.analysedAfter));
        if (run.backupMade != (backup == Backup::Create && run.repaired == Fixed))
            return QString("a repair with backup answered %1, and a backup was %2made")
                    .arg(int(run.repaired))
                    .arg(run.backupMade ? "" : "not ");
    }
    return QString();
}

QStringList TestTruncation::folderContents() const
{
    return QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                         QDir::Name);
}

void TestTruncation::emptyFolder() const
{
    const QDir dir(m_dir->path());
    for (const QString &name : folderContents())
        QFile::remove(dir.filePath(name));
}

QTEST_GUILESS_MAIN(TestTruncation)
#include "tst_truncation.moc"
