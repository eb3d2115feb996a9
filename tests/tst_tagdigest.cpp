// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/tagdigest.h"

#include "swfparse/littleendian.h"
#include "swfparse/memsource.h"

#include <QTest>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace {

QByteArray bodyOf(qint64 size, int seed)
{
    QByteArray body(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        body[i] = char((i * 37 + seed + i / 509) & 0xFF);
    return body;
}

// What the digest stands for, worked out with the portable XXH3 of the
// header-only build: each tag's code and length, then its body.
quint64 expectedDigest(const QList<QByteArray> &bodies)
{
    QByteArray stream;
    for (int i = 0; i < bodies.size(); ++i) {
        char header[6];
        SWFParse::StoreUI16(header, quint16(i + 1));
        SWFParse::StoreUI32(header + 2, quint32(bodies.at(i).size()));
        stream.append(header, sizeof header).append(bodies.at(i));
    }
    return XXH3_64bits(stream.constData(), size_t(stream.size()));
}

} // namespace

class TestTagDigest : public QObject
{
    Q_OBJECT

private slots:
    void sameDigestHoweverFed_data();
    void sameDigestHoweverFed();
};

void TestTagDigest::sameDigestHoweverFed_data()
{
    QTest::addColumn<QList<qint64>>("sizes");
    QTest::addColumn<qint64>("piece");

    // Across XXH3's short-input forms, its 1 KiB stripes and its internal
    // buffer of 256 bytes, and the 256 KiB pieces a body is read in.
    QTest::newRow("empty bodies") << QList<qint64> { 0, 0, 0 } << qint64(1);
    QTest::newRow("short bodies, byte by byte") << QList<qint64> { 1, 3, 16, 17, 128, 129, 240, 241 } << qint64(1);
    QTest::newRow("stripes, odd pieces") << QList<qint64> { 1024, 1025, 4096 + 7, 255 } << qint64(97);
    QTest::newRow("a large body, large pieces") << QList<qint64> { 700000, 12 } << qint64(65536);
}

// A tag's digest is the same whether its body is read from a source whole,
// or handed over piece by piece as a copy passes it, and it is XXH3 of the
// tags' bytes also where the wide vector build is the one that runs.
void TestTagDigest::sameDigestHoweverFed()
{
    QFETCH(QList<qint64>, sizes);
    QFETCH(qint64, piece);

    QList<QByteArray> bodies;
    for (int i = 0; i < sizes.size(); ++i)
        bodies << bodyOf(sizes.at(i), i);

    TagDigest read;
    TagDigest fed;
    for (int i = 0; i < bodies.size(); ++i) {
        const QByteArray &body = bodies.at(i);
        SWFParse::CMemSource source(false);
        source.SetContents(QByteArray(5, 'x') + body, false);
        read.AddTag(quint16(i + 1), quint32(body.size()), source, 5);

        fed.BeginTag(quint16(i + 1), quint32(body.size()));
        for (qint64 at = 0; at < body.size(); at += piece) {
            fed.AddBody(body.constData() + at, std::min(piece, body.size() - at));
            QCOMPARE(fed.BodyAdded(), std::min(at + piece, qint64(body.size())));
        }
    }
    const quint64 expected = expectedDigest(bodies);
    QCOMPARE(read.Value(), expected);
    QCOMPARE(fed.Value(), expected);
    QCOMPARE(read.TagCount(), qint64(bodies.size()));
    QCOMPARE(fed.TagCount(), qint64(bodies.size()));
}

QTEST_GUILESS_MAIN(TestTagDigest)
#include "tst_tagdigest.moc"
