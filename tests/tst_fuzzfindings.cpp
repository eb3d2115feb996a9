// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/fixresult.h"
#include "support/filesafety.h"
#include "support/mp3builder.h"
#include "support/recordings.h"
#include "support/swfbuilder.h"
#include "support/swftags.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

// Files the fuzzer (fuzz/fuzz_sonarell) found to break a promise of the
// per-file procedure, rebuilt readably. Each goes through the procedure with
// the fuzzer's own check (support/filesafety.h), with and without backup,
// and must give the results stated here.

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
    QTest::addColumn<int>("analysed");
    QTest::addColumn<int>("repaired");

    // The control: a file the procedure does repair, so the promises about
    // a repaired file are checked too.
    QTest::newRow("a recording that needs repair") << recordingNeedingRepair() << int(NotFixed) << int(Fixed);
    // A seed of the fuzzer broke what was once taken for a promise, that a
    // repaired file analyses as "Fixed": analysis stops after the second
    // frame, so the marker written before a later recorder tag is not seen.
    QTest::newRow("recorder tag beyond the analysis")
            << recordingWithLateRecorderTag() << int(NotCapturonVideo) << int(Fixed);
    // The seed that showed the check was too strict: the repair, reading the
    // whole file, finds a marker after the last frame, answers "Fixed" and
    // writes nothing, while analysis still sees a file to repair.
    QTest::newRow("marker after the last frame")
            << damagedRecording().soundFixedMarker().end().bytes() << int(NotFixed) << int(Fixed);

    // The head's second byte, its format, lay in the next tag's short header
    // (2F 80 = tag 512, 47 bytes: MP3 at 44100) and so the file was repaired;
    // the repair wrote that header in the long form (3F 80), after which the
    // same head read as compression 3, and the repaired file as no recorder
    // video at all, since its recorder tag comes after the head.
    QTest::newRow("stream head of one byte, format from the next tag")
            << SwfBuilder()
                       .tag(SwfCode::SoundStreamHead2, hex("0F"))
                       .tag(512, QByteArray(47, 'x'))
                       .recorderInfo("04.2.1")
                       .soundBlock(mp3Frames(0, 3))
                       .showFrame()
                       .end()
                       .bytes()
            << int(NotCapturonVideo) << int(NotCapturonVideo);
    QTest::newRow("stream head of one byte after the recorder tag")
            << SwfBuilder()
                       .recorderInfo("04.2.1")
                       .tag(SwfCode::SoundStreamHead2, hex("0F"))
                       .tag(512, QByteArray(47, 'x'))
                       .soundBlock(mp3Frames(0, 3))
                       .showFrame()
                       .end()
                       .bytes()
            << int(NoMP3Data) << int(NoMP3Data);
}

void TestFuzzFindings::promisesHold()
{
    QFETCH(QByteArray, file);
    QFETCH(int, analysed);
    QFETCH(int, repaired);

    for (const Backup backup : { Backup::None, Backup::Create }) {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = QDir::toNativeSeparators(dir.filePath(QStringLiteral("found.swf")));
        SafetyRun run;
        const QString broken = checkFileSafety(path, file, backup, &run);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
        QCOMPARE(int(run.analysed), analysed);
        QCOMPARE(int(run.repaired), repaired);
    }
}

QTEST_GUILESS_MAIN(TestFuzzFindings)
#include "tst_fuzzfindings.moc"
