#include "repair/fixresult.h"
#include "repair/repairfile.h"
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
    QString m_backup;
};

void TestTruncation::initTestCase()
{
    installZlib();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = QDir::toNativeSeparators(QDir(m_dir->path()).filePath("cut.swf"));
    m_backup = QDir::toNativeSeparators(QDir(m_dir->path()).filePath("cut_bk.swf"));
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
    const QStringList justTheFile { "cut.swf" };

    emptyFolder();
    if (!writeFile(m_path, cut))
        return "could not write the file";
    const int analysed = analyseFile(m_path);
    // Analysis neither backs up nor rewrites, so it cannot fail at either.
    if (analysed < Unknown || analysed > NotSWF)
        return QString("analysis gave %1").arg(analysed);
    if (readFile(m_path) != cut || folderContents() != justTheFile)
        return QString("analysis (%1) changed the folder: %2").arg(analysed).arg(folderContents().join(", "));

    for (const bool backup : { false, true }) {
        emptyFolder();
        if (!writeFile(m_path, cut))
            return "could not write the file";
        const int code = repairFile(m_path, backupWhen(backup));
        const QString what = QString("repair %1 backup gave %2").arg(backup ? "with" : "without").arg(code);
        if (code < Unknown || code > FixFailed)
            return what;
        if (code != Fixed && readFile(m_path) != cut)
            return what + ", yet the file changed";
        if (code == Fixed && analyseFile(m_path) != Fixed)
            return what + ", yet the file does not read as repaired";

        // The backup is made only once the whole file was read and judged
        // repairable, just before the rewrite. That rewrite reads the same
        // bytes again and cannot fail where the reading succeeded, so here a
        // backup exists exactly when the file was repaired; one beside a file
        // that was not would be litter from a repair that never started.
        QStringList expected = justTheFile;
        if (backup && code == Fixed)
            expected.append("cut_bk.swf");
        const QStringList found = folderContents();
        if (found != expected)
            return what + ", and the folder holds: " + found.join(", ");
        if (found.contains("cut_bk.swf") && readFile(m_backup) != cut)
            return what + ", and the backup is not the file as it was";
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
