#include "repair/fixresult.h"
#include "support/mp3builder.h"
#include "repair/repairfile.h"
#include "support/swfbuilder.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

// Files the fuzzer (fuzz/fuzz_sonarell) found to break a promise of the
// per-file procedure, rebuilt readably. Each goes through the procedure as
// the fuzzer drives it, and the same promises must hold: analysis changes
// nothing; a repair changes the file only when it answers "Fixed"; a repaired
// file counts as fixed and a second repair leaves it alone; nothing but the
// file remains in its folder.

namespace {

constexpr quint16 TagSoundStreamHead2 = 45;

} // namespace

class TestFuzzFindings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void promisesHold_data();
    void promisesHold();
};

void TestFuzzFindings::initTestCase()
{
    installZlib();
}

void TestFuzzFindings::promisesHold_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("repairCode");

    // The head's second byte, its format, lay in the next tag's short header
    // (2F 80 = tag 512, 47 bytes: MP3 at 44100) and so the file was repaired;
    // the repair wrote that header in the long form (3F 80), after which the
    // same head read as compression 3, and the repaired file as no recorder
    // video at all, since its recorder tag comes after the head.
    QTest::newRow("stream head of one byte, format from the next tag")
            << SwfBuilder()
                       .tag(TagSoundStreamHead2, hex("0F"))
                       .tag(512, QByteArray(47, 'x'))
                       .recorderInfo("04.2.1")
                       .soundBlock(mp3Frames(0, 3))
                       .showFrame()
                       .end()
                       .bytes()
            << int(NotCapturonVideo);
    QTest::newRow("stream head of one byte after the recorder tag")
            << SwfBuilder()
                       .recorderInfo("04.2.1")
                       .tag(TagSoundStreamHead2, hex("0F"))
                       .tag(512, QByteArray(47, 'x'))
                       .soundBlock(mp3Frames(0, 3))
                       .showFrame()
                       .end()
                       .bytes()
            << int(NoMP3Data);
}

void TestFuzzFindings::promisesHold()
{
    QFETCH(QByteArray, file);
    QFETCH(int, repairCode);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = QDir::toNativeSeparators(dir.filePath(QStringLiteral("found.swf")));
    QVERIFY(writeFile(path, file));

    const int analysed = analyseFile(path);
    QVERIFY(analysed >= Unknown && analysed <= NotSWF);
    QCOMPARE(readFile(path), file);

    QCOMPARE(repairFile(path, Backup::None), repairCode);
    const QByteArray repaired = readFile(path);
    if (repairCode == Fixed) {
        QCOMPARE(repairFile(path, Backup::None), int(Fixed));
        QCOMPARE(readFile(path), repaired);
    } else {
        QCOMPARE(repaired, file);
    }
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList { QStringLiteral("found.swf") });
}

QTEST_GUILESS_MAIN(TestFuzzFindings)
#include "tst_fuzzfindings.moc"
