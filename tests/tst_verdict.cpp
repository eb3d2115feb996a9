// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/verdict.h"

#include <QTest>

// Which recorded fields give which verdict, and which rule wins when several
// apply: the order of the rules is what makes a marked file "Fixed" even
// without sound, and a new recorder's file "Fixed" even without a marker.
class TestVerdict : public QObject
{
    Q_OBJECT

private slots:
    void verdict_data();
    void verdict();
};

void TestVerdict::verdict_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("recorder");
    QTest::addColumn<bool>("marked");
    QTest::addColumn<bool>("head");
    QTest::addColumn<bool>("mp3");
    QTest::addColumn<int>("result");

    QTest::newRow("needs repair") << 421 << true << false << true << true << int(NotFixed);
    QTest::newRow("nothing recorded") << 0 << false << false << false << false << int(NotCapturonVideo);
    QTest::newRow("MP3 sound, no recorder tag") << 0 << false << false << true << true << int(NotCapturonVideo);
    QTest::newRow("recorder, no head") << 421 << true << false << false << false << int(NoAudio);
    QTest::newRow("recorder, head not MP3") << 421 << true << false << true << false << int(NoMP3Data);
    QTest::newRow("marked") << 421 << true << true << true << true << int(Fixed);
    QTest::newRow("marked outranks no head") << 421 << true << true << false << false << int(Fixed);
    QTest::newRow("no recorder outranks marked") << 0 << false << true << true << true << int(NotCapturonVideo);
    QTest::newRow("version 500") << 500 << true << false << true << true << int(NotFixed);
    QTest::newRow("version 501") << 501 << true << false << true << true << int(Fixed);
    // The version is read from the recorder tag, but a version alone
    // decides before anything else is looked at.
    QTest::newRow("version 501 outranks everything") << 501 << false << false << false << false << int(Fixed);
    QTest::newRow("negative version") << -501 << true << false << true << true << int(NotFixed);
}

void TestVerdict::verdict()
{
    QFETCH(int, version);
    QFETCH(bool, recorder);
    QFETCH(bool, marked);
    QFETCH(bool, head);
    QFETCH(bool, mp3);
    QFETCH(int, result);

    AnalysisRecord record;
    record.producerVersion = version;
    record.isCapturonVideo = recorder;
    record.alreadyFixed = marked;
    record.hasStreamHead = head;
    record.isMP3 = mp3;
    QCOMPARE(int(verdictFor(record)), result);
}

QTEST_GUILESS_MAIN(TestVerdict)
#include "tst_verdict.moc"
