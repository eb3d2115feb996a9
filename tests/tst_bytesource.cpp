// SPDX-License-Identifier: GPL-3.0-or-later

#include "support/addressspaceceiling.h"
#include "swfparse/boundedsource.h"
#include "swfparse/filesource.h"
#include "swfparse/littleendian.h"
#include "support/ioerrortext.h"
#include "swfparse/memsource.h"
#include "swfparse/savefilesource.h"
#include "swfparse/sparebuffer.h"
#include "support/swfbuilder.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <new>

#ifdef Q_OS_UNIX
#include <cstdio>
#endif

using namespace SWFParse;

enum class SourceKind { MemoryReadOnly, MemoryWritable, FileReadOnly, FileUnbuffered, FileForReading, FileWritable };
Q_DECLARE_METATYPE(SourceKind)

namespace {

const QString ReadError = QStringLiteral("read error");
const QString WriteError = QStringLiteral("write error");

struct KindName
{
    SourceKind kind;
    const char *name;
};
const KindName AllKinds[] = {
    { SourceKind::MemoryReadOnly, "memory, read-only" },
    { SourceKind::MemoryWritable, "memory, writable" },
    { SourceKind::FileReadOnly, "file, read-only" },
    // As files are opened for parsing: single bytes come from the source's
    // own read-ahead.
    { SourceKind::FileUnbuffered, "file, read-only, unbuffered" },
    // As the opening step opens files: read by position.
    { SourceKind::FileForReading, "file, opened for reading" },
    { SourceKind::FileWritable, "file, writable" },
};

// What ReadAt gave, in one value: its bytes hashed (FNV-1a), so that a table
// row can ask for thousands of them.
quint32 digest(const QByteArray &bytes)
{
    quint32 hash = 2166136261u;
    for (const char byte : std::as_const(bytes))
        hash = (hash ^ quint8(byte)) * 16777619u;
    return hash;
}

quint32 readAtDigest(ISWFIterator &source, qint64 position, qint64 count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    source.ReadAt(position, bytes.data(), count);
    return digest(bytes);
}

// What a reading script gives on plain bytes, worked out without any byte
// source: the model every kind of source must agree with. A jump (Seek,
// Skip, ReadAt) abandons the unread bits of the current byte, as ReadByte
// does.
QList<quint32> expectedReads(const QByteArray &bytes, const QString &script, qint64 &endPosition)
{
    QList<quint32> values;
    qint64 position = 0;
    int bitPosition = 0;
    quint8 bitByte = 0;
    const auto nextByte = [&] { return quint8(bytes.at(position++)); };
    for (const QString &step : script.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList words = step.simplified().split(QLatin1Char(' '));
        const auto arg = [&words](int i) { return words.value(i).toLongLong(nullptr, 0); };
        const QString &call = words.first();
        if (call == QLatin1String("ReadBits")) {
            quint32 value = 0;
            for (qint64 i = 0; i < arg(1); ++i) {
                if (bitPosition == 0)
                    bitByte = nextByte();
                value = (value << 1) | ((bitByte >> (7 - bitPosition)) & 1);
                bitPosition = (bitPosition + 1) % 8;
            }
            values << value;
            continue;
        }
        bitPosition = 0;
        if (call == QLatin1String("ReadByte")) {
            values << nextByte();
        } else if (call == QLatin1String("ReadUI32")) {
            quint32 value = 0;
            for (int shift = 0; shift < 32; shift += 8)
                value |= quint32(nextByte()) << shift;
            values << value;
        } else if (call == QLatin1String("ReadAt")) {
            values << digest(bytes.mid(arg(1), arg(2)));
        } else if (call == QLatin1String("Seek")) {
            position = arg(1);
        } else if (call == QLatin1String("Skip")) {
            position += arg(1);
        } else {
            QTest::qFail(qPrintable(QStringLiteral("no model for step '%1'").arg(step)), __FILE__, __LINE__);
        }
    }
    endPosition = position;
    return values;
}

// Runs operations on a source, one step per ';', written as the calls are
// named ("ReadBits 5; ReadByte"), and returns what the reading steps gave.
QList<quint32> run(ISWFIterator &source, const QString &script)
{
    QList<quint32> values;
    for (const QString &step : script.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList words = step.simplified().split(QLatin1Char(' '));
        const auto arg = [&words](int i) { return words.value(i).toLongLong(nullptr, 0); };
        const QString &call = words.first();
        if (call == QLatin1String("ReadBits"))
            values << source.ReadBits(int(arg(1)));
        else if (call == QLatin1String("ReadByte"))
            values << source.ReadByte();
        else if (call == QLatin1String("ReadUI32"))
            values << source.ReadUI32();
        else if (call == QLatin1String("WriteBits"))
            source.WriteBits(quint32(arg(1)), int(arg(2)));
        else if (call == QLatin1String("WriteByte"))
            source.WriteByte(quint8(arg(1)));
        else if (call == QLatin1String("WriteTagHeader"))
            source.WriteTagHeader(quint16(arg(1)), quint32(arg(2)));
        else if (call == QLatin1String("ReadAt"))
            values << readAtDigest(source, arg(1), arg(2));
        else if (call == QLatin1String("Seek"))
            source.Seek(arg(1));
        else if (call == QLatin1String("Skip"))
            source.Skip(arg(1));
        else
            QTest::qFail(qPrintable(QStringLiteral("unknown step '%1'").arg(step)), __FILE__, __LINE__);
    }
    return values;
}

} // namespace

class TestByteSource : public QObject
{
    Q_OBJECT

private slots:
    void bitsAndBytes_data();
    void bitsAndBytes();
    void pendingByteAtDestruction_data();
    void pendingByteAtDestruction();
    void readPastEnd_data();
    void readPastEnd();
    void readAtOutsideData_data();
    void readAtOutsideData();
    void readOnlyRefusesWrites_data();
    void readOnlyRefusesWrites();
    void writeBeyondEndExtends_data();
    void writeBeyondEndExtends();
    void setContents_data();
    void setContents();
    void transfersKeepPositions_data();
    void transfersKeepPositions();
    void writeTagFrom();
    void hugeCountsFailBeforeAllocating();
    void readsAgreeOnEverySource_data();
    void readsAgreeOnEverySource();
    void boundedView();
    void heldBytesAreTheFileBytes_data();
    void heldBytesAreTheFileBytes();
    void copyShowsWhatItCopies_data();
    void copyShowsWhatItCopies();
    void anotherReader_data();
    void anotherReader();

private:
    std::unique_ptr<ISWFIterator> makeSource(SourceKind kind, const QByteArray &bytes);
    // Leaves this thread's open spare buffer (see sparebuffer.h) full of
    // other bytes, as the file before in a batch does: what a reader or a
    // copy that were made before left behind.
    void leaveSpareBuffer(const QString &leftBy);
    std::unique_ptr<CFileSource> openFile(const QByteArray &bytes, QIODevice::OpenMode mode, bool writable);

    QTemporaryDir m_dir;
    QString m_lastPath;
    int m_files = 0;
};

std::unique_ptr<ISWFIterator> TestByteSource::makeSource(SourceKind kind, const QByteArray &bytes)
{
    switch (kind) {
    case SourceKind::MemoryReadOnly:
    case SourceKind::MemoryWritable: {
        const bool writable = kind == SourceKind::MemoryWritable;
        auto memory = std::make_unique<CMemSource>(writable);
        memory->SetContents(bytes, writable);
        return memory;
    }
    case SourceKind::FileReadOnly:
        return openFile(bytes, QIODevice::ReadOnly, false);
    case SourceKind::FileUnbuffered:
        return openFile(bytes, QIODevice::ReadOnly | QIODevice::Unbuffered, false);
    case SourceKind::FileWritable:
        return openFile(bytes, QIODevice::ReadWrite, true);
    case SourceKind::FileForReading: {
        m_lastPath = QDir::toNativeSeparators(m_dir.filePath(QStringLiteral("source%1.bin").arg(++m_files)));
        writeFile(m_lastPath, bytes);
        auto file = std::make_unique<CFileSource>();
        if (!file->OpenForReading(m_lastPath))
            QTest::qFail("cannot open the source file", __FILE__, __LINE__);
        return file;
    }
    }
    return nullptr;
}

void TestByteSource::leaveSpareBuffer(const QString &leftBy)
{
    TakeSpareBuffer(0);
    const QByteArray other(3 << 20, char(0xEE));
    if (leftBy == QLatin1String("a reader")) {
        const std::unique_ptr<ISWFIterator> reader = makeSource(SourceKind::FileForReading, other);
        for (qint64 position = 0; position < other.size(); position += 4096) {
            QVERIFY(reader->Seek(position));
            reader->ReadByte();
        }
    } else if (leftBy == QLatin1String("a copy")) {
        CSaveFileSource copy;
        QVERIFY(copy.Open(QDir::toNativeSeparators(m_dir.filePath(QStringLiteral("spare%1.bin").arg(++m_files)))));
        copy.Write(other.constData(), 300000);
        QVERIFY(copy.Complete());
    }
}

// A file source over a new file holding bytes, opened as its creators do.
std::unique_ptr<CFileSource> TestByteSource::openFile(const QByteArray &bytes, QIODevice::OpenMode mode,
                                                      bool writable)
{
    m_lastPath = QDir::toNativeSeparators(m_dir.filePath(QStringLiteral("source%1.bin").arg(++m_files)));
    writeFile(m_lastPath, bytes);
    auto file = std::make_unique<CFileSource>();
    file->File().setFileName(m_lastPath);
    file->SetWritable(writable);
    if (!file->File().open(mode))
        QTest::qFail("cannot open the source file", __FILE__, __LINE__);
    return file;
}

void TestByteSource::bitsAndBytes_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QList<quint32>>("values");
    QTest::addColumn<QByteArray>("after");

    const QList<quint32> none;
    QTest::newRow("ReadByte after ReadBits starts at the next byte")
            << hex("B0 12") << "ReadBits 5; ReadByte" << QList<quint32> { 22, 0x12 } << hex("B0 12");
    QTest::newRow("ReadBits 0 reads nothing")
            << hex("12") << "ReadBits 0; ReadByte" << QList<quint32> { 0, 0x12 } << hex("12");
    QTest::newRow("ReadBits 32") << hex("FF FF FF FF") << "ReadBits 32" << QList<quint32> { 0xFFFFFFFF }
                                 << hex("FF FF FF FF");
    QTest::newRow("ReadBits across a byte boundary")
            << hex("A5 F0") << "ReadBits 4; ReadBits 8" << QList<quint32> { 0xA, 0x5F } << hex("A5 F0");
    QTest::newRow("ReadUI32 is little-endian")
            << hex("78 56 34 12") << "ReadUI32" << QList<quint32> { 0x12345678 } << hex("78 56 34 12");
    QTest::newRow("WriteByte completes pending bits")
            << QByteArray() << "WriteBits 31 5; WriteByte 0x12" << none << hex("F8 12");
    QTest::newRow("WriteBits writes whole bytes at once")
            << QByteArray() << "WriteBits 0xABCD 16" << none << hex("AB CD");
    QTest::newRow("WriteBits 0 writes nothing") << QByteArray() << "WriteBits 1 0; WriteByte 0x12" << none << hex("12");
    QTest::newRow("Skip completes pending bits") << QByteArray() << "WriteBits 1 3; Skip 0" << none << hex("20");
    QTest::newRow("Seek completes pending bits")
            << hex("00 00") << "Skip 1; WriteBits 7 3; Seek 0" << none << hex("00 E0");
    QTest::newRow("WriteTagHeader ShowFrame")
            << QByteArray() << "WriteTagHeader 1 0" << none << hex("7F 00 00 00 00 00");
    QTest::newRow("WriteTagHeader End") << QByteArray() << "WriteTagHeader 0 0" << none << hex("3F 00 00 00 00 00");
    QTest::newRow("WriteTagHeader always long")
            << QByteArray() << "WriteTagHeader 19 300" << none << hex("FF 04 2C 01 00 00");
    QTest::newRow("WriteTagHeader highest code")
            << QByteArray() << "WriteTagHeader 1023 0x12345678" << none << hex("FF FF 78 56 34 12");
}

// On a writable memory source, where every byte written is visible at once.
void TestByteSource::bitsAndBytes()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, script);
    QFETCH(QList<quint32>, values);
    QFETCH(QByteArray, after);

    CMemSource source(true);
    source.SetContents(before, true);
    QCOMPARE(run(source, script), values);
    QCOMPARE(source.Contents(), after);
}

void TestByteSource::pendingByteAtDestruction_data()
{
    QTest::addColumn<bool>("writable");
    QTest::addColumn<bool>("deviceWritable");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("writable: last bits written") << true << true << "WriteBits 1 3" << hex("20");
    QTest::newRow("writable: after whole bytes") << true << true << "WriteBits 0xAB 8; WriteBits 1 3" << hex("AB 20");
    QTest::newRow("not writable: bits dropped") << false << true << "WriteBits 1 3" << QByteArray();
    QTest::newRow("not writable: whole bytes still reach the file")
            << false << true << "WriteBits 0xAB 8; WriteBits 1 3" << hex("AB");
    QTest::newRow("not writable: WriteByte drops the bits before it")
            << false << true << "WriteBits 1 3; WriteByte 0x12" << hex("12");
    // The byte is lost, but a destructor that threw would end the program.
    QTest::newRow("writable over a read-only file: byte lost quietly")
            << true << false << "WriteBits 1 3" << hex("77");
}

// On files, which outlive their source and so show what destruction wrote.
void TestByteSource::pendingByteAtDestruction()
{
    QFETCH(bool, writable);
    QFETCH(bool, deviceWritable);
    QFETCH(QString, script);
    QFETCH(QByteArray, after);

    const QIODevice::OpenMode mode =
            deviceWritable ? QIODevice::ReadWrite | QIODevice::Truncate : QIODevice::ReadOnly;
    std::unique_ptr<CFileSource> source = openFile(hex("77"), mode, writable);
    run(*source, script);
    source.reset();
    QCOMPARE(readFile(m_lastPath), after);
}

void TestByteSource::readPastEnd_data()
{
    QTest::addColumn<SourceKind>("kind");
    QTest::addColumn<QString>("script");

    const struct
    {
        const char *name;
        const char *script;
    } moves[] = {
        { "every byte read", "ReadByte; ReadByte; ReadByte" },
        { "Seek to the end", "Seek 3" },
        { "Seek beyond the end", "Seek 10" },
        { "Skip beyond the end", "ReadByte; Skip 9" },
        { "bits read up to the end", "ReadBits 20; ReadBits 4" },
    };
    for (const KindName &kind : AllKinds) {
        for (const auto &move : moves)
            QTest::addRow("%s: %s", kind.name, move.name) << kind.kind << QString::fromLatin1(move.script);
    }
}

// A read-only QBuffer refuses a seek beyond its end and keeps its position,
// so without a guard the next read would quietly return the wrong byte.
void TestByteSource::readPastEnd()
{
    QFETCH(SourceKind, kind);
    QFETCH(QString, script);

    const QByteArray bytes = hex("A1 B2 C3");
    const std::unique_ptr<ISWFIterator> source = makeSource(kind, bytes);
    run(*source, script);
    QCOMPARE(ioErrorText([&] { source->ReadByte(); }), ReadError);
    QCOMPARE(ioErrorText([&] { source->ReadBits(1); }), ReadError);
    QCOMPARE(ioErrorText([&] { source->ReadUI32(); }), ReadError);

    // Positions inside the data still read what is there.
    source->Seek(1);
    QCOMPARE(source->ReadByte(), quint8(0xB2));
    QCOMPARE(source->Size(), qint64(bytes.size()));
}

void TestByteSource::readAtOutsideData_data()
{
    QTest::addColumn<SourceKind>("kind");
    QTest::addColumn<qint64>("position");
    QTest::addColumn<qint64>("count");

    for (const KindName &kind : AllKinds) {
        QTest::addRow("%s: more than the data", kind.name) << kind.kind << qint64(0) << qint64(5);
        QTest::addRow("%s: more than remains", kind.name) << kind.kind << qint64(3) << qint64(2);
        QTest::addRow("%s: at the end", kind.name) << kind.kind << qint64(4) << qint64(1);
        QTest::addRow("%s: beyond the end", kind.name) << kind.kind << qint64(10) << qint64(1);
        QTest::addRow("%s: before the start", kind.name) << kind.kind << qint64(-1) << qint64(1);
    }
}

void TestByteSource::readAtOutsideData()
{
    QFETCH(SourceKind, kind);
    QFETCH(qint64, position);
    QFETCH(qint64, count);

    const std::unique_ptr<ISWFIterator> source = makeSource(kind, hex("01 02 03 04"));
    source->Seek(2);
    QByteArray into(8, '\0');
    QCOMPARE(ioErrorText([&] { source->ReadAt(position, into.data(), count); }), ReadError);
    QCOMPARE(ioErrorText([&] { source->ReadArrayAt(position, count); }), ReadError);
    QCOMPARE(into, QByteArray(8, '\0'));
}

void TestByteSource::readOnlyRefusesWrites_data()
{
    QTest::addColumn<SourceKind>("kind");
    QTest::addColumn<QString>("operation");

    for (const SourceKind kind : { SourceKind::MemoryReadOnly, SourceKind::FileReadOnly }) {
        const char *name = kind == SourceKind::MemoryReadOnly ? "memory" : "file";
        for (const char *operation : { "WriteByte", "WriteBits", "Write", "WriteAt", "WriteTagHeader", "CopyFrom" })
            QTest::addRow("%s: %s", name, operation) << kind << QString::fromLatin1(operation);
    }
}

// Whole bytes reach the device, which refuses them; the data stays as it was.
void TestByteSource::readOnlyRefusesWrites()
{
    QFETCH(SourceKind, kind);
    QFETCH(QString, operation);

    const QByteArray bytes = hex("01 02 03 04");
    const std::unique_ptr<ISWFIterator> source = makeSource(kind, bytes);
    CMemSource other(false);
    other.SetContents(hex("AA BB"), false);
    const QString error = ioErrorText([&] {
        if (operation == QLatin1String("WriteByte"))
            source->WriteByte(0x55);
        else if (operation == QLatin1String("WriteBits"))
            source->WriteBits(0x55, 8);
        else if (operation == QLatin1String("Write"))
            source->Write("xy", 2);
        else if (operation == QLatin1String("WriteAt"))
            source->WriteAt(1, "xy", 2);
        else if (operation == QLatin1String("WriteTagHeader"))
            source->WriteTagHeader(1, 0);
        else if (operation == QLatin1String("CopyFrom"))
            source->CopyFrom(other, 2);
    });
    QCOMPARE(error, WriteError);
    QCOMPARE(source->ReadArrayAt(0, bytes.size()), bytes);
}

void TestByteSource::writeBeyondEndExtends_data()
{
    QTest::addColumn<SourceKind>("kind");
    QTest::newRow("memory") << SourceKind::MemoryWritable;
    QTest::newRow("file") << SourceKind::FileWritable;
}

// Writing at a position past the end fills the gap with zeros, as a file does.
void TestByteSource::writeBeyondEndExtends()
{
    QFETCH(SourceKind, kind);

    const std::unique_ptr<ISWFIterator> source = makeSource(kind, hex("01 02"));
    source->Seek(4);
    source->WriteByte(0x09);
    QCOMPARE(source->Tell(), qint64(5));
    QCOMPARE(source->ReadArrayAt(0, 5), hex("01 02 00 00 09"));
}

void TestByteSource::setContents_data()
{
    QTest::addColumn<bool>("writable");
    QTest::addColumn<QString>("writeError");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("read-only") << false << WriteError << hex("01 02 03 04 05 06 07 08");
    QTest::newRow("writable") << true << QString() << hex("01 02 55 04 05 06 07 08");
}

void TestByteSource::setContents()
{
    QFETCH(bool, writable);
    QFETCH(QString, writeError);
    QFETCH(QByteArray, after);

    CMemSource source(!writable); // SetContents decides, not the constructor
    QVERIFY(source.SetContents(hex("01 02 03 04 05 06 07 08"), writable));
    QCOMPARE(source.Size(), qint64(8));
    QCOMPARE(source.Tell(), qint64(0));
    QCOMPARE(source.ReadByte(), quint8(0x01));
    source.Skip(1);
    QCOMPARE(ioErrorText([&] { source.WriteByte(0x55); }), writeError);
    QCOMPARE(source.Contents(), after);
}

void TestByteSource::transfersKeepPositions_data()
{
    QTest::addColumn<SourceKind>("kind");
    for (const KindName &kind : AllKinds)
        QTest::newRow(kind.name) << kind.kind;
}

void TestByteSource::transfersKeepPositions()
{
    QFETCH(SourceKind, kind);

    const std::unique_ptr<ISWFIterator> source = makeSource(kind, hex("00 11 22 33 44 55"));
    source->Seek(2);

    char three[3];
    QVERIFY(source->ReadAt(3, three, 3));
    QCOMPARE(QByteArray(three, 3), hex("33 44 55"));
    QCOMPARE(source->Tell(), qint64(2));
    QCOMPARE(source->ReadArrayAt(0, 2), hex("00 11"));
    QCOMPARE(source->Tell(), qint64(2));

    CMemSource copy(true);
    copy.SetContents(hex("AA BB"), true);
    copy.Seek(1);
    copy.CopyFrom(*source, 3);
    QCOMPARE(copy.Contents(), hex("AA 22 33 44"));
    QCOMPARE(copy.Tell(), qint64(4));
    QCOMPARE(source->Tell(), qint64(2));
    QCOMPARE(source->ReadByte(), quint8(0x22));
}

void TestByteSource::writeTagFrom()
{
    CMemSource body(false);
    body.SetContents(hex("01 02 03 04 05"), false);
    body.Seek(3);
    CMemSource out(true);
    out.WriteByte(0xEE);
    out.WriteTagFrom(body, 19);
    QCOMPARE(out.Contents(), hex("EE FF 04 05 00 00 00 01 02 03 04 05"));
    QCOMPARE(out.Tell(), qint64(12));
    QCOMPARE(body.Tell(), qint64(0));
}

// A corrupt tag length can claim 4 GiB; the copy must fail like a short read
// before any buffer of that size is asked for.
void TestByteSource::hugeCountsFailBeforeAllocating()
{
    CMemSource source(false);
    source.SetContents(QByteArray(16, 'x'), false);
    source.Seek(4);
    CMemSource out(true);

    const AddressSpaceCeiling ceiling;
    if (ceiling.active())
        QVERIFY_THROWS_EXCEPTION(std::bad_alloc, QByteArray(qsizetype(1) << 31, Qt::Uninitialized));

    QCOMPARE(ioErrorText([&] { source.ReadArrayAt(0, 0x7FFFFFFF); }), ReadError);
    QCOMPARE(ioErrorText([&] { out.CopyFrom(source, 0xFFFFFFFF); }), ReadError);
    QCOMPARE(out.Size(), qint64(0));
    QCOMPARE(ioErrorText([&] { out.WriteTag(source, 19, 0xFFFFFFFF); }), ReadError);
    QCOMPARE(out.Contents(), hex("FF 04 FF FF FF FF"));
    QCOMPARE(source.Tell(), qint64(4));

    // A tag that claims 4 GiB is a window of 4 GiB on 16 bytes.
    CBoundedSource view(source);
    view.SetWindow(4, 0xFFFFFFFF);
    CMemSource copy(true);
    QCOMPARE(ioErrorText([&] { view.ReadArrayAt(4, 0xFFFFFFF0); }), ReadError);
    QCOMPARE(ioErrorText([&] { copy.CopyFrom(view, 0xFFFFFFF0); }), ReadError);
    QCOMPARE(copy.Size(), qint64(0));
}

void TestByteSource::readsAgreeOnEverySource_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("script");

    // Jumps that land inside, before, behind and across a file source's
    // read-ahead of the bytes after the last single-byte read.
    QTest::newRow("forward through the data") << 2000 << "ReadByte; Skip 300; ReadByte; Skip 300; ReadUI32; ReadByte";
    QTest::newRow("back into bytes read before")
            << 2000 << "Seek 700; ReadByte; ReadByte; Seek 699; ReadByte; Seek 10; ReadByte";
    QTest::newRow("bits across the end of a read-ahead")
            << 2000 << "Seek 510; ReadBits 12; ReadBits 12; ReadByte; Seek 1021; ReadBits 20";
    QTest::newRow("last bytes of the data") << 2000 << "Seek 1996; ReadUI32; Seek 1999; ReadByte";
    // Over data of several read-aheads (64 KiB each): positioned reads
    // served from the read-ahead, across its end, behind it, and reads of a
    // read-ahead's size or more, which bypass it.
    QTest::newRow("positioned reads inside the read-ahead")
            << 200000 << "ReadByte; ReadAt 100 50; ReadAt 0 65536; ReadAt 65000 536; ReadByte";
    QTest::newRow("positioned read across the read-ahead's end")
            << 200000 << "Seek 65530; ReadByte; ReadAt 65530 100; ReadByte; ReadAt 65535 2";
    QTest::newRow("positioned read behind the read-ahead")
            << 200000 << "Seek 70000; ReadByte; ReadAt 69999 2; ReadAt 10 10; ReadByte";
    QTest::newRow("large reads straight to the buffer")
            << 200000 << "ReadAt 1000 70000; ReadByte; ReadAt 131072 65536; ReadAt 1 199999; ReadByte";
    QTest::newRow("bits around a positioned read")
            << 200000 << "Seek 140000; ReadBits 9; ReadByte; ReadAt 139999 3; ReadBits 4; ReadByte";
    QTest::newRow("end of the data") << 200000 << "ReadAt 199990 10; Seek 199999; ReadByte; ReadAt 0 0";
    // The read-ahead starts small and grows as a parse reads on; a read
    // larger than it is now, yet smaller than the largest, must still come
    // whole.
    QTest::newRow("positioned reads beyond a young read-ahead")
            << 200000 << "ReadByte; ReadAt 1000 20000; ReadByte; ReadAt 50000 30000; ReadAt 199000 1000; ReadByte";
    // What the read-ahead holds of a read comes from it, the rest from the
    // file: small rests through a refill, large ones straight.
    QTest::newRow("read partly held, a small rest")
            << 200000 << "Seek 4000; ReadByte; ReadAt 4001 9000; ReadByte; ReadAt 12000 2000; ReadByte";
    QTest::newRow("read partly held, a large rest")
            << 200000 << "Seek 100; ReadByte; ReadAt 101 60000; ReadByte; ReadAt 60100 10; ReadUI32";
    // Headers over bodies passed by: large jumps start a small read-ahead
    // again, small ones read on.
    QTest::newRow("headers over large bodies")
            << 200000 << "ReadUI32; Skip 50000; ReadUI32; Skip 60000; ReadByte; ReadAt 110009 5000; ReadByte";
    QTest::newRow("headers over small bodies")
            << 200000 << "ReadUI32; Skip 900; ReadUI32; Skip 3000; ReadByte; Skip 5000; ReadAt 8905 9000; ReadByte";
}

// A file source serves single bytes from a read-ahead; whatever the order of
// reads and jumps, every kind of source must give what the bytes hold.
void TestByteSource::readsAgreeOnEverySource()
{
    QFETCH(int, size);
    QFETCH(QString, script);

    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7 + i / 256) & 0xFF);
    qint64 endPosition = 0;
    const QList<quint32> expected = expectedReads(bytes, script, endPosition);
    for (const KindName &kind : AllKinds) {
        const std::unique_ptr<ISWFIterator> source = makeSource(kind.kind, bytes);
        QVERIFY2(run(*source, script) == expected, kind.name);
        QCOMPARE(source->Tell(), endPosition);
    }
}

// A window on another source: same positions, same bytes, nothing outside.
void TestByteSource::boundedView()
{
    CMemSource source(false);
    source.SetContents(hex("00 11 22 33 44 55 66 77"), false);
    CBoundedSource view(source);
    view.SetWindow(2, 6);
    source.Seek(2);

    QCOMPARE(view.Size(), qint64(6));
    QCOMPARE(run(view, "ReadByte; ReadBits 4; ReadByte"), (QList<quint32> { 0x22, 0x3, 0x44 }));
    QCOMPARE(source.Tell(), qint64(5));
    CMemSource copy(true);
    copy.CopyFrom(view, 1);
    QCOMPARE(copy.Contents(), hex("55"));
    QCOMPARE(ioErrorText([&] { copy.CopyFrom(view, 2); }), ReadError);
    QCOMPARE(view.ReadByte(), quint8(0x55));
    QCOMPARE(ioErrorText([&] { view.ReadByte(); }), ReadError);
    view.Seek(1);
    QCOMPARE(ioErrorText([&] { view.ReadByte(); }), ReadError);
    QCOMPARE(ioErrorText([&] { view.ReadArrayAt(1, 2); }), ReadError);
    QCOMPARE(view.ReadArrayAt(2, 4), hex("22 33 44 55"));
    QCOMPARE(ioErrorText([&] { view.WriteByte(0); }), WriteError);

    // A tag copied through the view takes its body from the source itself.
    view.Seek(2);
    CMemSource out(true);
    out.WriteTag(view, 9, 4);
    QCOMPARE(out.Contents(), hex("7F 02 04 00 00 00 22 33 44 55"));
    QCOMPARE(source.Tell(), qint64(2));
}

void TestByteSource::heldBytesAreTheFileBytes_data()
{
    QTest::addColumn<QString>("spareLeftBy");
    QTest::newRow("a read-ahead of its own") << QString();
    QTest::newRow("the read-ahead another file's reader left") << "a reader";
    QTest::newRow("the write buffer a copy left") << "a copy";
}

// A file read for parsing lends the bytes it holds without reading; they
// must be the file's, wherever the reads before left the read-ahead, and
// whatever the memory it took held before.
void TestByteSource::heldBytesAreTheFileBytes()
{
    QFETCH(QString, spareLeftBy);
    const CSpareBufferScope spare;
    leaveSpareBuffer(spareLeftBy);
    QByteArray bytes(200000, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 13 + i / 251) & 0xFF);
    const std::unique_ptr<ISWFIterator> file = makeSource(SourceKind::FileForReading, bytes);
    const std::unique_ptr<ISWFIterator> memory = makeSource(SourceKind::MemoryReadOnly, bytes);
    QVERIFY(!memory->HeldAt(0, 1));
    for (const qint64 position : { qint64(0), qint64(5000), qint64(70000), qint64(199999) }) {
        QVERIFY(file->Seek(position));
        file->ReadByte();
        const char *held = file->HeldAt(position, 1);
        QVERIFY(held);
        QCOMPARE(*held, bytes.at(position));
        for (const qint64 count : { qint64(1), qint64(100), qint64(4096), qint64(70000) }) {
            if (const char *run = file->HeldAt(position, count))
                QCOMPARE(QByteArray(run, count), bytes.mid(position, count));
        }
        QVERIFY(!file->HeldAt(position, bytes.size() - position + 1));
        QVERIFY(!file->HeldAt(position - 1 - 65536, 1));
    }
    // Reading on byte by byte over several refills, the bytes just passed
    // stay held: a parse's sound block right before its ShowFrame. (Past
    // 64 KiB the read-ahead moves into the spare buffer, if there is one.)
    QVERIFY(file->Seek(0));
    for (const qint64 end : { qint64(29172), qint64(70000), qint64(140001) }) {
        while (file->Tell() < end)
            file->ReadByte();
        for (const qint64 count : { qint64(3000), std::min(end, qint64(60000)) }) {
            const char *passed = file->HeldAt(end - count, count);
            QVERIFY(passed);
            QCOMPARE(QByteArray(passed, count), bytes.mid(end - count, count));
        }
    }
}

void TestByteSource::copyShowsWhatItCopies_data()
{
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("spareLeftBy");

    QTest::newRow("nothing") << qint64(10) << qint64(0) << QString();
    QTest::newRow("a small body") << qint64(3) << qint64(700) << QString();
    // Past the save buffer's megabyte, which is written out in between.
    QTest::newRow("more than the buffer holds") << qint64(12345) << qint64(2500000) << QString();
    // In a buffer that held another file's bytes: only what this copy
    // wrote reaches its file.
    QTest::newRow("a small body, in a buffer a reader left") << qint64(3) << qint64(700) << "a reader";
    QTest::newRow("more than the buffer holds, in a buffer a copy left")
            << qint64(12345) << qint64(2500000) << "a copy";
}

// A copy hands over every byte it takes from its source, in order and once,
// and writes what it took; a tag header goes before it whole.
void TestByteSource::copyShowsWhatItCopies()
{
    QFETCH(qint64, from);
    QFETCH(qint64, count);
    QFETCH(QString, spareLeftBy);
    const CSpareBufferScope spare;
    leaveSpareBuffer(spareLeftBy);

    QByteArray bytes(3000000, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 31 + i / 977) & 0xFF);
    CMemSource source(false);
    source.SetContents(bytes, false);
    QVERIFY(source.Seek(from));

    const QString path = QDir::toNativeSeparators(m_dir.filePath(QStringLiteral("copy%1.bin").arg(++m_files)));
    CSaveFileSource out;
    QVERIFY(out.Open(path));
    out.WriteByte(0x42);
    out.WriteTagHeader(61, quint32(count));
    QByteArray seen;
    out.CopyFrom(source, count, [&](qint64 position, const char *data, qint64 size) {
        QCOMPARE(position, from + seen.size());
        seen.append(data, size);
    });
    QVERIFY(out.Commit());

    QCOMPARE(seen, bytes.mid(from, count));
    QCOMPARE(source.Tell(), from);
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    char length[4];
    StoreUI32(length, quint32(count));
    QCOMPARE(written.readAll(), hex("42 7F 0F") + QByteArray(length, 4) + bytes.mid(from, count));
}

void TestByteSource::anotherReader_data()
{
    QTest::addColumn<SourceKind>("kind");
    for (const KindName &kind : AllKinds)
        QTest::newRow(kind.name) << kind.kind;
}

// The repair reads a file's sound through a second reader while it copies the
// file through the first. Only a file opened for reading offers one; it reads
// the same bytes from a position of its own, outlives its source and, on
// Unix, keeps reading the very file even after another takes its name.
void TestByteSource::anotherReader()
{
    QFETCH(SourceKind, kind);

    const QByteArray bytes = hex("00 11 22 33 44 55 66 77");
    std::unique_ptr<ISWFIterator> source = makeSource(kind, bytes);
    source->Seek(5);
    const std::unique_ptr<ISWFIterator> reader = source->OpenAnotherReader();
    QCOMPARE(bool(reader), kind == SourceKind::FileForReading);
    if (!reader)
        return;

    QCOMPARE(reader->Tell(), qint64(0));
    QCOMPARE(reader->Size(), qint64(bytes.size()));
    QCOMPARE(reader->ReadArrayAt(2, 3), hex("22 33 44"));
    QCOMPARE(reader->ReadByte(), quint8(0x00));
    QCOMPARE(source->Tell(), qint64(5));
    QCOMPARE(source->ReadByte(), quint8(0x55));
    QCOMPARE(ioErrorText([&] { reader->ReadArrayAt(6, 3); }), ReadError);
    QCOMPARE(ioErrorText([&] { reader->WriteByte(0); }), WriteError);
#ifdef Q_OS_UNIX
    const QString other = m_lastPath + QStringLiteral(".other");
    QVERIFY(writeFile(other, hex("FF FF FF FF FF FF FF FF")));
    QCOMPARE(::rename(QFile::encodeName(other).constData(), QFile::encodeName(m_lastPath).constData()), 0);
#endif
    source.reset();
    QCOMPARE(reader->ReadArrayAt(0, bytes.size()), bytes);
}

QTEST_GUILESS_MAIN(TestByteSource)
#include "tst_bytesource.moc"
