// SPDX-License-Identifier: GPL-3.0-or-later

#include "support/addressspaceceiling.h"
#include "swfparse/compressors.h"
#include "swfparse/filesource.h"
#include "support/ioerrortext.h"
#include "swfparse/memsource.h"
#include "swfparse/parseswf.h"
#include "support/fifowatchdog.h"
#include "support/swfbuilder.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <zlib.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace SWFParse;

using SourceWork = std::function<void(ISWFIterator &)>;
// Test tables carry SourceWork values in their columns, and addColumn and QFETCH pass values
// through Qt's meta type system, which has to know the type.
Q_DECLARE_METATYPE(SourceWork)

namespace {

// Tests for short reads compare the whole text of the exception with this, in Parse, OpenAndParse
// and OpenSWFSource alike.
const QString ReadError = QStringLiteral("read error");
// The quotation mark at the front is part of the text the parser reports. The comparison is of
// whole strings, so the two must agree to the character.
const QString NotUncompressed = QStringLiteral("'CParseSWF::Parse() --> file is not an uncompressed SWF.");

// Gives a new source on each call, so a test that parses the same bytes twice carries no read
// position over from the first parse to the second.
std::unique_ptr<ISWFIterator> memorySource(const QByteArray &bytes)
{
    auto source = std::make_unique<CMemSource>(false);
    source->SetContents(bytes, false);
    return source;
}

// A header with a one-byte frame rectangle, so tags start at offset 13.
SwfBuilder smallSwf()
{
    // With Nbits 0 the rectangle is only its five-bit count, followed by four fields of no bits at
    // all, and padding fills that up to one byte.
    return SwfBuilder().rect(0, 0, 0, 0, 0);
}
// 8 bytes of signature, version and length, 1 of rectangle, 2 of frame rate and 2 of frame count.
// The positions expected further down build on this: the first tag's short header lies at 13 and
// 14, so its body starts at 15.
constexpr qint64 SmallHeaderSize = 13;

// Logs every hook call (tags with the frame counter as the hook sees it) and
// can be told to answer false in one hook, to throw a text from one, or to do
// work on the input inside OnTag or OnActionRecord.
class RecordingParser : public CParseSWF
{
public:
    // Entries stand in call order and are compared as text, whole or as a prefix. Once the header
    // was read, entries 0 and 1 are OnBeginParse and OnHeader, so the first tag is entry 2.
    QStringList calls;
    // The bare name of a hook, such as OnTag, without the arguments that the log entry shows. The
    // same holds for throwIn.
    QString failIn;
    QString throwIn;
    // What OnError returns. It is settable to show that even a true answer does not turn a parse
    // stopped by a thrown text into a successful one.
    bool errorAnswer = false;
    // While this is false a DoAction tag is reported by OnTag alone and its records are not
    // walked.
    bool wantsActions = false;
    SourceWork duringTag;    // run in OnTag for tag code 2 and DoAction
    SourceWork duringRecord; // run in every OnActionRecord
    // Where the input stood when OnHeader ran, or -1 as long as it has not run.
    qint64 afterHeader = -1;

    // The base class must still be called: LastError() belongs to it, and the tests expect to find
    // the message there afterwards. Its answer is dropped in favour of errorAnswer.
    bool OnError(const QString &message) override
    {
        CParseSWF::OnError(message);
        calls << QStringLiteral("OnError(%1)").arg(message);
        return errorAnswer;
    }
    bool OnTag(quint16 code, quint32 length) override
    {
        // Logged before the work and the answer, so a hook that throws or reads too far still
        // appears as the last entry. GetFrame() is read here, which shows a ShowFrame tag with the
        // number of the frame it closes, not the next one.
        calls << QStringLiteral("OnTag(%1, %2) frame %3").arg(code).arg(length).arg(GetFrame());
        // Tags of other codes are left alone. The tables put such a tag, mostly code 9, behind the
        // worked one, and its entry proves that the parser found the next header again.
        if (duringTag && (code == 2 || code == TagDoAction))
            duringTag(Input());
        return answer("OnTag");
    }
    bool OnActionRecord(quint8 actionCode, quint16 length) override
    {
        // The code is written as two hex digits, so 7 becomes 0x07. The position is that of the
        // record's data, behind the code and, where there is one, the length.
        calls << QStringLiteral("OnActionRecord(0x%1, %2) at %3")
                         .arg(actionCode, 2, 16, QLatin1Char('0'))
                         .arg(length)
                         .arg(ActionRecordPosition());
        if (duringRecord)
            duringRecord(Input());
        return answer("OnActionRecord");
    }
    bool OnActionRecordsEnd() override { return note("OnActionRecordsEnd"); }
    bool OnHeader() override
    {
        // Taken before anything else can move the input, so it tells exactly how many bytes the
        // header took. frameRectangle checks it against the size of the rectangle.
        afterHeader = Input().Tell();
        return note("OnHeader");
    }
    bool OnBeginParse() override { return note("OnBeginParse"); }
    bool OnEndParse() override { return note("OnEndParse"); }
    bool WantsActionRecords() const override { return wantsActions; }

    bool parse(const QByteArray &bytes) { return Parse(memorySource(bytes)); }

private:
    // The common path of the hooks without arguments: first the log entry, then the answer, so
    // that a refusing hook is still recorded.
    bool note(const char *hook)
    {
        calls << QLatin1String(hook);
        return answer(hook);
    }
    bool answer(const char *hook) const
    {
        // What is thrown is a QString and no std::exception. The parser is expected to catch it
        // and pass it to OnError, unlike a CIOError, which leaves Parse. Throwing comes before the
        // failIn test, so it wins if both name the same hook.
        if (throwIn == QLatin1String(hook))
            throw QStringLiteral("stopped in %1").arg(throwIn);
        return failIn != QLatin1String(hook);
    }
};

// The calls of a parse that ran to its end with the given tag calls.
QStringList completeParse(const QStringList &tagCalls)
{
    // Frames the tag calls with the hooks that run once per parse. Action record entries may stand
    // among the tag calls, as actionRecords uses it.
    return QStringList { "OnBeginParse", "OnHeader" } + tagCalls + QStringList { "OnEndParse" };
}

// Wraps zlib's inflate to learn the largest output space it was offered.
unsigned long largestOutputOffered = 0;
// The routines are handed over as plain function pointers, which can carry no state, hence the
// counters at namespace level. The output space must be read before the call, because inflate
// lowers avail_out by what it writes.
int measuringInflate(z_stream_s *stream, int flush)
{
    largestOutputOffered = std::max(largestOutputOffered, static_cast<unsigned long>(stream->avail_out));
    return inflate(stream, flush);
}

// The bytes zlib gave, whoever asked.
qint64 bytesInflated = 0;
int countingInflate(z_stream_s *stream, int flush)
{
    // The yield is the space before the call less the space after it: with 4096 bytes offered and
    // 1000 left over, 3096 are added. It adds up over all readers and restarts, so a test sets the
    // counter to 0 before the part it measures.
    const uInt room = stream->avail_out;
    const int result = inflate(stream, flush);
    bytesInflated += room - stream->avail_out;
    return result;
}

} // namespace

// Drives the parser and the opening of files with small SWFs built in memory, and compares the
// hooks that ran, in order, with the expected log. The first group of tests parses mainly from
// memory and covers tags, the header, hooks and errors; the second goes through files on disk,
// plain and compressed. Each test makes its own parser, but all share one temporary folder and the
// process-wide set of zlib routines, which init() puts back.
class TestParser : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before every test function and again before every row of its table.
    void init();

    void seventeenByteFile();
    void tagHeaders_data();
    void tagHeaders();
    void frameRectangle_data();
    void frameRectangle();
    void frameCounter_data();
    void frameCounter();
    void hookReadsPartOfBody_data();
    void hookReadsPartOfBody();
    void hookReadsOutsideBody_data();
    void hookReadsOutsideBody();
    void memoryExhaustedInTag();
    void hookAnswersFalse_data();
    void hookAnswersFalse();
    void hookThrowsText_data();
    void hookThrowsText();
    void actionRecords_data();
    void actionRecords();
    void missingEndTag_data();
    void missingEndTag();

    void wrongSignature_data();
    void wrongSignature();
    void compressedSignatureGivenToParse();
    void missingFile();
    void fileShorterThanHeader_data();
    void fileShorterThanHeader();
    void loadIntoMemory_data();
    void loadIntoMemory();
    void compressedFile();
    void compressedFileRefused_data();
    void compressedFileRefused();
    void compressedFileShorterThanDeclared();
    void compressedFileDeclaringFourGigabytes();
    void compressedFileWithoutDecompressor();
    void compressedFileClaimsBeyondItsData();
    void compressedReadsAcrossWindows();
    void compressedFileReadInAnyOrder_data();
    void compressedFileReadInAnyOrder();
    void compressedFileReadBackAndForth_data();
    void compressedFileReadBackAndForth();
    void onlyRegularFilesOpen_data();
    void onlyRegularFilesOpen();

private:
    // Files of the same name are overwritten by the next row, so a test must not rely on what an
    // earlier one left in the folder.
    QString write(const QString &name, const QByteArray &bytes);

    // One folder for the whole run, not one per row. Whatever cannot simply be overwritten, such
    // as a link or a FIFO, has to be removed by the test that makes it.
    QTemporaryDir m_dir;
};

void TestParser::init()
{
    // Some tests install counting routines, or none at all, and leave them in place. Without this
    // call the next test would inflate with those.
    installZlib();
}

QString TestParser::write(const QString &name, const QByteArray &bytes)
{
    // The returned string is also what the tests expect inside the parser's error text, so the
    // same form of the path must go to both.
    const QString path = QDir::toNativeSeparators(m_dir.filePath(name));
    writeFile(path, bytes);
    return path;
}

// The smallest complete file, written out byte by byte so that this test does not depend on
// SwfBuilder. After the 8 fixed bytes come the rectangle 00, the rate 00 0C, the count 01 00, then
// ShowFrame as 40 00 and End as 00 00: 8 + 1 + 2 + 2 + 2 + 2 = 17, the length the header declares
// in 11 00 00 00.
void TestParser::seventeenByteFile()
{
    RecordingParser parser;
    // Before a parse there is no frame; counting starts at 1 with the first tag.
    QCOMPARE(parser.GetFrame(), -1);

    QVERIFY(parser.parse(hex("46 57 53 06 11 00 00 00 00 00 0C 01 00 40 00 00 00")));
    QCOMPARE(parser.calls, completeParse({ "OnTag(1, 0) frame 1", "OnTag(0, 0) frame 2" }));
    const SWFHeader &header = parser.Header();
    QCOMPARE(header.signature, SignatureUncompressed);
    QCOMPARE(header.version, quint8(6));
    QCOMPARE(header.fileLength, quint32(17));
    // The rate is 8.8 fixed point in little-endian order: 00 0C reads as 0x0C00, which is 12
    // frames a second.
    QCOMPARE(header.frameRate, quint16(12 * 256));
    QCOMPARE(header.frameCount, quint16(1));
    QCOMPARE(parser.LastError(), QString());
}

// A tag header is a 16-bit little-endian word with the code in the upper ten bits and the length
// in the lower six. A length field of 63 means that the real length follows in 32 bits. So 40 00
// is 0x0040, code 1 with length 0, and 7F 00 is 0x007F, code 1 with a long length to come.
void TestParser::tagHeaders_data()
{
    QTest::addColumn<QByteArray>("swf");
    QTest::addColumn<QStringList>("tagCalls");

    QTest::newRow("short ShowFrame and End")
            << smallSwf().raw(hex("40 00  00 00")).bytes() << QStringList { "OnTag(1, 0) frame 1", "OnTag(0, 0) frame 2" };
    QTest::newRow("long ShowFrame and End")
            << smallSwf().raw(hex("7F 00 00 00 00 00  3F 00 00 00 00 00")).bytes()
            << QStringList { "OnTag(1, 0) frame 1", "OnTag(0, 0) frame 2" };
    // The long form is valid for any length, also for one that would have fitted the short field.
    QTest::newRow("long form with a length below 63")
            << smallSwf().longTag(9, "abc").end().bytes() << QStringList { "OnTag(9, 3) frame 1", "OnTag(0, 0) frame 1" };
    // 62 is the most the short form can say, since 63 is taken as the mark of the long form. The
    // next row begins exactly there.
    QTest::newRow("longest short form")
            << smallSwf().tag(9, QByteArray(62, 'x')).end().bytes()
            << QStringList { "OnTag(9, 62) frame 1", "OnTag(0, 0) frame 1" };
    QTest::newRow("long form for 63 bytes and more")
            << smallSwf().tag(9, QByteArray(63, 'x')).tag(9, QByteArray(70000, 'y')).end().bytes()
            << QStringList { "OnTag(9, 63) frame 1", "OnTag(9, 70000) frame 1", "OnTag(0, 0) frame 1" };
    // Ten bits of code end at 1023.
    QTest::newRow("highest tag code")
            << smallSwf().tag(1023, "z").end().bytes() << QStringList { "OnTag(1023, 1) frame 1", "OnTag(0, 0) frame 1" };
    // End stops the parse by its code, whatever length it gives, and it still gets its OnTag call.
    QTest::newRow("End with a body") << smallSwf().tag(0, "zz").bytes() << QStringList { "OnTag(0, 2) frame 1" };
    // The trailing bytes would be a broken long header if they were read, so a parse that went on
    // past End would fail here.
    QTest::newRow("bytes after End ignored")
            << smallSwf().end().raw(hex("FF FF 7F")).bytes() << QStringList { "OnTag(0, 0) frame 1" };
}

void TestParser::tagHeaders()
{
    QFETCH(QByteArray, swf);
    QFETCH(QStringList, tagCalls);

    RecordingParser parser;
    QVERIFY(parser.parse(swf));
    QCOMPARE(parser.calls, completeParse(tagCalls));
}

// The rectangle takes 5 bits for Nbits and four signed fields of Nbits each, rounded up to whole
// bytes. For Nbits 15 that is 5 + 60 = 65 bits, so 9 bytes; for 31 it is 129 bits, so 17.
void TestParser::frameRectangle_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<QList<qint32>>("rect");
    QTest::addColumn<int>("rectBytes");

    QTest::newRow("Nbits 0") << 0 << QList<qint32> { 0, 0, 0, 0 } << 1;
    // A field of one bit is nothing but its sign, so it can hold 0 and -1 only.
    QTest::newRow("Nbits 1, sign only") << 1 << QList<qint32> { -1, 0, -1, 0 } << 2;
    QTest::newRow("Nbits 15, a screen") << 15 << QList<qint32> { 0, 16000, 0, 12000 } << 9;
    QTest::newRow("Nbits 15, negative") << 15 << QList<qint32> { -16384, 16383, -1, -2 } << 9;
    // 31 is the largest width that five bits can name. Signed, it reaches from -0x40000000 to
    // 0x3FFFFFFF, and both ends are read here.
    QTest::newRow("Nbits 31, extremes") << 31 << QList<qint32> { -0x40000000, 0x3FFFFFFF, -1, 0 } << 17;
}

void TestParser::frameRectangle()
{
    QFETCH(int, bits);
    QFETCH(QList<qint32>, rect);
    QFETCH(int, rectBytes);

    RecordingParser parser;
    QVERIFY(parser.parse(
            SwfBuilder().rect(bits, rect[0], rect[1], rect[2], rect[3]).frameRateRaw(0x1234).frameCount(7).end().bytes()));
    const SWFHeader &header = parser.Header();
    const SWFRect &read = header.frameRect;
    QCOMPARE((QList<qint32> { read.xMin, read.xMax, read.yMin, read.yMax }), rect);
    QCOMPARE(header.frameRate, quint16(0x1234));
    QCOMPARE(header.frameCount, quint16(7));
    // 8 bytes before the rectangle and 4 after it for rate and count. The sum holds only if the
    // padding bits behind the last field are dropped before the rate is read.
    QCOMPARE(parser.afterHeader, qint64(8 + rectBytes + 4));
}

void TestParser::frameCounter_data()
{
    QTest::addColumn<int>("showFrames");
    QTest::newRow("none") << 0;
    QTest::newRow("one") << 1;
    QTest::newRow("five") << 5;
}

// A frame is everything up to and including its ShowFrame, so the tag and the ShowFrame in each
// round carry the same number. End comes after the last ShowFrame and already counts as the next
// frame: with five ShowFrames it is in frame 6, and GetFrame() still says so after the parse.
void TestParser::frameCounter()
{
    QFETCH(int, showFrames);

    SwfBuilder swf = smallSwf();
    QStringList tagCalls;
    for (int frame = 1; frame <= showFrames; ++frame) {
        swf.tag(9, "x").showFrame();
        tagCalls << QStringLiteral("OnTag(9, 1) frame %1").arg(frame)
                 << QStringLiteral("OnTag(1, 0) frame %1").arg(frame);
    }
    tagCalls << QStringLiteral("OnTag(0, 0) frame %1").arg(showFrames + 1);

    RecordingParser parser;
    QVERIFY(parser.parse(swf.end().bytes()));
    QCOMPARE(parser.calls, completeParse(tagCalls));
    QCOMPARE(parser.GetFrame(), showFrames + 1);
}

// The body is the four bytes abcd. Each row leaves the input at another place, in or outside it,
// but none reads a byte that is not the body's.
void TestParser::hookReadsPartOfBody_data()
{
    QTest::addColumn<SourceWork>("work");

    QTest::newRow("reads nothing") << SourceWork([](ISWFIterator &) {});
    QTest::newRow("reads the first byte") << SourceWork([](ISWFIterator &in) { in.ReadByte(); });
    // Stops in the middle of a byte. The five unread bits must not leak into the next tag header.
    QTest::newRow("reads a few bits") << SourceWork([](ISWFIterator &in) { in.ReadBits(3); });
    QTest::newRow("reads the whole body") << SourceWork([](ISWFIterator &in) { in.ReadUI32(); });
    // Moving outside the body is allowed, as here and in the next row; only reading there fails,
    // which hookReadsOutsideBody covers.
    QTest::newRow("reads all, then steps past the end") << SourceWork([](ISWFIterator &in) { in.ReadUI32(); in.Skip(7); });
    QTest::newRow("goes back to the start") << SourceWork([](ISWFIterator &in) { in.Seek(0); });
}

// The parser continues at the next tag header whatever a hook did.
void TestParser::hookReadsPartOfBody()
{
    QFETCH(SourceWork, work);

    RecordingParser parser;
    parser.duringTag = work;
    QVERIFY(parser.parse(smallSwf().tag(2, "abcd").tag(9, "x").showFrame().end().bytes()));
    QCOMPARE(parser.calls,
             completeParse({ "OnTag(2, 4) frame 1", "OnTag(9, 1) frame 1", "OnTag(1, 0) frame 1", "OnTag(0, 0) frame 2" }));
}

// The position in each row is where the failing read began, not the first byte that lay outside:
// the array of 7 bytes starts at 15 and is reported there, though only its fifth byte is beyond
// the body.
void TestParser::hookReadsOutsideBody_data()
{
    QTest::addColumn<bool>("wantsActions");
    QTest::addColumn<SourceWork>("work");
    QTest::addColumn<qint64>("position");

    // The body of tag 2 is "abcd" at 15-18; the next tag's header is at 19.
    QTest::newRow("a byte past the body")
            << false << SourceWork([](ISWFIterator &in) { in.Skip(4); in.ReadByte(); }) << qint64(19);
    QTest::newRow("bits past the body")
            << false << SourceWork([](ISWFIterator &in) { in.ReadUI32(); in.ReadBits(1); }) << qint64(19);
    QTest::newRow("an array into the next tag")
            << false << SourceWork([](ISWFIterator &in) { in.ReadArrayAt(in.Tell(), 7); }) << qint64(15);
    // The limit works downwards too: bytes before the body are as much out of reach as those
    // behind it, also through ReadAt with an absolute position.
    QTest::newRow("the file header, before the body")
            << false << SourceWork([](ISWFIterator &in) { char byte; in.ReadAt(0, &byte, 1); }) << qint64(0);
    QTest::newRow("a copy longer than the body") << false << SourceWork([](ISWFIterator &in) {
        CMemSource copy(true);
        copy.CopyFrom(in, 5);
    }) << qint64(15);
    QTest::newRow("a tag written from more than the body") << false << SourceWork([](ISWFIterator &in) {
        CMemSource copy(true);
        copy.WriteTag(in, 2, 5);
    }) << qint64(15);
    // 96 = Push with a length: it claims 9 bytes where the tag has 1 left,
    // so the next record would be read at 27.
    QTest::newRow("an action record longer than its tag")
            << true << SourceWork([](ISWFIterator &) {}) << qint64(27);
}

// A hook that reads outside the current tag's body fails at that tag, with
// where it happened, instead of reading the next tag's header as data.
void TestParser::hookReadsOutsideBody()
{
    QFETCH(bool, wantsActions);
    QFETCH(SourceWork, work);
    QFETCH(qint64, position);

    RecordingParser parser;
    parser.duringTag = work;
    parser.wantsActions = wantsActions;
    // Both bodies are four bytes long, so the log entry checked at the end differs only in its
    // code.
    const quint16 code = wantsActions ? quint16(TagDoAction) : quint16(2);
    const QByteArray body = wantsActions ? hex("96 09 00 41") : QByteArray("abcd");
    const QByteArray swf = smallSwf().tag(code, body).tag(9, "x").showFrame().end().bytes();
    try {
        parser.parse(swf);
        QFAIL("no read error");
    } catch (const CIOError &error) {
        QCOMPARE(QString::fromLatin1(error.what()), QStringLiteral("read error"));
        QCOMPARE(error.TagCode(), int(code));
        QCOMPARE(error.Position(), position);
    }
    // Entry 2 is the first tag: the hook did run, and the failure came from inside that tag. The
    // tag behind it must not have been reported at all.
    QCOMPARE(parser.calls.value(2), QStringLiteral("OnTag(%1, 4) frame 1").arg(code));
    QVERIFY(!parser.calls.contains(QStringLiteral("OnTag(9, 1) frame 1")));
}

// A tag too big for the memory there is makes the file unreadable at that
// tag; std::bad_alloc must not reach a caller that only expects CIOError.
void TestParser::memoryExhaustedInTag()
{
    RecordingParser parser;
    // Stands in for an allocation that fails, without needing a huge file or a machine short of
    // memory.
    parser.duringTag = [](ISWFIterator &) { throw std::bad_alloc(); };
    try {
        parser.parse(smallSwf().tag(2, "abcd").showFrame().end().bytes());
        QFAIL("no read error");
    } catch (const CIOError &error) {
        QCOMPARE(QString::fromLatin1(error.what()), QStringLiteral("read error"));
        QCOMPARE(error.TagCode(), 2);
        // 13 + 2 = 15, the start of the body, where the input stood when the hook threw.
        QCOMPARE(error.Position(), SmallHeaderSize + 2);
    }
}

void TestParser::hookAnswersFalse_data()
{
    QTest::addColumn<QString>("hook");
    for (const char *hook : { "OnBeginParse", "OnHeader", "OnTag", "OnActionRecord", "OnActionRecordsEnd", "OnEndParse" })
        QTest::newRow(hook) << QString::fromLatin1(hook);
}

// The parse stops right after the first call of the hook that says no.
void TestParser::hookAnswersFalse()
{
    QFETCH(QString, hook);

    // The tag holds one action, 07, and the closing 00, so that each hook in the table is called
    // at least once.
    const QByteArray swf = smallSwf().tag(TagDoAction, hex("07 00")).showFrame().end().bytes();
    // A parse in which no hook refuses supplies the expected log; the refusing parse must repeat
    // it up to the call in question and no further.
    RecordingParser everything;
    everything.wantsActions = true;
    QVERIFY(everything.parse(swf));

    RecordingParser parser;
    parser.wantsActions = true;
    parser.failIn = hook;
    QVERIFY(!parser.parse(swf));
    // Hooks with arguments are logged with a bracket behind the name. Asking for that bracket
    // keeps OnActionRecord from matching OnActionRecordsEnd.
    const auto stop = std::find_if(everything.calls.cbegin(), everything.calls.cend(), [&hook](const QString &call) {
        return call == hook || call.startsWith(hook + QLatin1Char('('));
    });
    QVERIFY(stop != everything.calls.cend());
    // stop + 1, because the refusing call itself is logged before it answers.
    QCOMPARE(parser.calls, QStringList(everything.calls.cbegin(), stop + 1));
    // A false answer is a wish to stop, not an error, so no message is kept and OnError is not
    // called.
    QCOMPARE(parser.LastError(), QString());
}

void TestParser::hookThrowsText_data()
{
    QTest::addColumn<QString>("hook");
    QTest::addColumn<bool>("errorAnswer");
    QTest::addColumn<QStringList>("calls");

    QTest::newRow("OnBeginParse") << "OnBeginParse" << false
                                  << QStringList { "OnBeginParse", "OnError(stopped in OnBeginParse)" };
    QTest::newRow("OnTag") << "OnTag" << false
                           << QStringList { "OnBeginParse", "OnHeader", "OnTag(1, 0) frame 1", "OnError(stopped in OnTag)" };
    QTest::newRow("OnEndParse") << "OnEndParse" << false
                                << completeParse({ "OnTag(1, 0) frame 1", "OnTag(0, 0) frame 2" })
                                           + QStringList { "OnError(stopped in OnEndParse)" };
    // Same log and same failed result as the row for OnTag above, although OnError answers true
    // here.
    QTest::newRow("OnTag, OnError says go on") << "OnTag" << true
                                               << QStringList { "OnBeginParse", "OnHeader", "OnTag(1, 0) frame 1",
                                                                "OnError(stopped in OnTag)" };
}

// A text thrown by a hook ends the parse as failed and reaches OnError.
void TestParser::hookThrowsText()
{
    QFETCH(QString, hook);
    QFETCH(bool, errorAnswer);
    QFETCH(QStringList, calls);

    RecordingParser parser;
    parser.throwIn = hook;
    parser.errorAnswer = errorAnswer;
    QVERIFY(!parser.parse(smallSwf().showFrame().end().bytes()));
    QCOMPARE(parser.calls, calls);
    QCOMPARE(parser.LastError(), QStringLiteral("stopped in ") + hook);
}

// Action codes from 0x80 up carry a 16-bit length, those below have none. From 15 on: 07 at 15; 96
// at 16 with its length at 17 and its data at 19; 81 at 22 with data at 25; the closing 00 at 27,
// which gives 28 as its position. Together that is 13 bytes, the length in the OnTag entry.
void TestParser::actionRecords_data()
{
    QTest::addColumn<bool>("wanted");
    QTest::addColumn<SourceWork>("duringTag");
    QTest::addColumn<SourceWork>("duringRecord");
    QTest::addColumn<QStringList>("calls");

    // The DoAction body starts at 15: Stop; Push of 3 bytes; GotoFrame of 2
    // bytes; the closing 0. Positions are those of each record's data.
    const QStringList walk {
        "OnTag(12, 13) frame 1",
        "OnActionRecord(0x07, 0) at 16",
        "OnActionRecord(0x96, 3) at 19",
        "OnActionRecord(0x81, 2) at 25",
        "OnActionRecord(0x00, 0) at 28",
        "OnActionRecordsEnd",
        "OnTag(1, 0) frame 1",
        "OnTag(0, 0) frame 2",
    };
    const SourceWork nothing = [](ISWFIterator &) {};
    const SourceWork readTwo = [](ISWFIterator &in) { in.ReadByte(); in.ReadByte(); };
    // Steps back over the byte before the record's data (the closing 0 record
    // has no data, and the byte after it belongs to the next tag).
    const SourceWork readBack = [](ISWFIterator &in) { in.Skip(-1); in.ReadByte(); };

    // Without the walk the tag itself and the two tags behind it remain: entries 0, 6 and 7 of the
    // full list.
    QTest::newRow("not wanted: no walk") << false << nothing << nothing
                                         << QStringList { walk.first(), walk.at(6), walk.at(7) };
    QTest::newRow("wanted") << true << nothing << nothing << walk;
    // The walk starts at the first byte of the body, not where OnTag stopped reading.
    QTest::newRow("OnTag read part of the body") << true << readTwo << nothing << walk;
    // After each record the parser goes to the next one by its own reckoning, not by the position
    // the hook left behind.
    QTest::newRow("record hooks read back") << true << nothing << readBack << walk;
}

void TestParser::actionRecords()
{
    QFETCH(bool, wanted);
    QFETCH(SourceWork, duringTag);
    QFETCH(SourceWork, duringRecord);
    QFETCH(QStringList, calls);

    const QByteArray actions = hex("07  96 03 00 00 41 00  81 02 00 05 00  00");
    RecordingParser parser;
    parser.wantsActions = wanted;
    parser.duringTag = duringTag;
    parser.duringRecord = duringRecord;
    QVERIFY(parser.parse(smallSwf().tag(TagDoAction, actions).showFrame().end().bytes()));
    QCOMPARE(parser.calls, completeParse(calls));
}

// Tags are reported only once their header is whole, which is why the two rows with cut headers
// show no second OnTag.
void TestParser::missingEndTag_data()
{
    QTest::addColumn<QByteArray>("swf");
    QTest::addColumn<QStringList>("tagCalls");

    QTest::newRow("no tags at all") << smallSwf().bytes() << QStringList();
    QTest::newRow("ShowFrame, then nothing") << smallSwf().showFrame().bytes() << QStringList { "OnTag(1, 0) frame 1" };
    QTest::newRow("half a tag header")
            << smallSwf().showFrame().raw(hex("40")).bytes() << QStringList { "OnTag(1, 0) frame 1" };
    QTest::newRow("long header cut in its length")
            << smallSwf().showFrame().raw(hex("7F 00 01 00")).bytes() << QStringList { "OnTag(1, 0) frame 1" };
    // 3F 02 is 0x023F, code 8 in the long form, and its length is 10 while only one byte follows.
    // The header is whole, so OnTag runs; the parse fails on the way to the next tag.
    QTest::newRow("body runs past the end")
            << smallSwf().raw(hex("3F 02 0A 00 00 00  AB")).bytes() << QStringList { "OnTag(8, 10) frame 1" };
}

// "read error" leaves Parse and OpenAndParse, and OnEndParse never runs.
void TestParser::missingEndTag()
{
    QFETCH(QByteArray, swf);
    QFETCH(QStringList, tagCalls);

    const QStringList calls = QStringList { "OnBeginParse", "OnHeader" } + tagCalls;
    RecordingParser fromMemory;
    QCOMPARE(ioErrorText([&] { fromMemory.parse(swf); }), ReadError);
    QCOMPARE(fromMemory.calls, calls);

    RecordingParser fromFile;
    const QString path = write(QStringLiteral("noend.swf"), swf);
    QCOMPARE(ioErrorText([&] { fromFile.OpenAndParse(path, Compressed::Inflate, Loading::FromDisk); }), ReadError);
    QCOMPARE(fromFile.calls, calls);
    // A read error leaves as an exception and does not pass through OnError, so there is no text
    // to find here.
    QCOMPARE(fromFile.LastError(), QString());

    // The data ran out between tags, not inside one, and where it ran out
    // lies at or past the end of the data.
    RecordingParser again;
    try {
        again.parse(swf);
    } catch (const CIOError &error) {
        // -1 stands for no tag. hookReadsOutsideBody is the opposite case, where the error names
        // the tag whose body was left.
        QCOMPARE(error.TagCode(), -1);
        QVERIFY2(error.Position() >= swf.size(), qPrintable(QString::number(error.Position())));
    }
}

void TestParser::wrongSignature_data()
{
    QTest::addColumn<QByteArray>("signature");
    QTest::newRow("FWT") << QByteArray("FWT");
    QTest::newRow("XWS") << QByteArray("XWS");
    QTest::newRow("ZWS") << QByteArray("ZWS");
}

void TestParser::wrongSignature()
{
    QFETCH(QByteArray, signature);

    // Only the three signature bytes are exchanged; the rest is a valid file, so nothing but the
    // signature can be the reason for the refusal.
    const QString path = write(QStringLiteral("wrong.swf"), signature + smallSwf().showFrame().end().bytes().mid(3));
    // Starts as true so that the check below sees OpenSWFSource write false even when it gives no
    // source.
    bool wasCompressed = true;
    QVERIFY(!OpenSWFSource(path, Compressed::Inflate, &wasCompressed, Loading::FromDisk));
    QVERIFY(!wasCompressed);

    RecordingParser parser;
    QVERIFY(!parser.OpenAndParse(path, Compressed::Inflate, Loading::FromDisk));
    // OnError is the only hook to run: the file is refused before the parse begins.
    QCOMPARE(parser.calls, QStringList { QStringLiteral("OnError(Couldn't open file '%1')").arg(path) });
    QCOMPARE(parser.LastError(), QStringLiteral("Couldn't open file '") + path + QLatin1Char('\''));
}

// Parse itself takes only uncompressed files; it says so after OnHeader.
void TestParser::compressedSignatureGivenToParse()
{
    RecordingParser parser;
    QVERIFY(!parser.parse(smallSwf().showFrame().end().compressed()));
    QCOMPARE(parser.calls, (QStringList { "OnBeginParse", "OnHeader", "OnError(" + NotUncompressed + ')' }));
    QCOMPARE(parser.LastError(), NotUncompressed);
    // The header stays available after the refusal. Only its signature is compared, because behind
    // the first 8 bytes a compressed file holds deflated data, not a readable rectangle.
    QCOMPARE(parser.Header().signature, SignatureCompressed);
}

// A file that cannot be opened gives no source and a false result with a message, whereas one that
// opens but is too short throws, as fileShorterThanHeader shows.
void TestParser::missingFile()
{
    const QString path = QDir::toNativeSeparators(m_dir.filePath(QStringLiteral("missing.swf")));
    bool wasCompressed = true;
    QVERIFY(!OpenSWFSource(path, Compressed::Inflate, &wasCompressed, Loading::FromDisk));
    QVERIFY(!wasCompressed);

    RecordingParser parser;
    QVERIFY(!parser.OpenAndParse(path, Compressed::Inflate, Loading::FromDisk));
    QCOMPARE(parser.LastError(), QStringLiteral("Couldn't open file '") + path + QLatin1Char('\''));
}

void TestParser::fileShorterThanHeader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // 8 bytes, a rectangle of 9 and 4 for rate and count. Cutting at 12 therefore ends inside the
    // rectangle, which covers bytes 8 to 16, and one byte less than the whole cuts the frame
    // count.
    const QByteArray whole = SwfBuilder().rect(15, 0, 16000, 0, 12000).bytes(); // 21-byte header
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("signature only") << QByteArray("FWS");
    QTest::newRow("cut in the rectangle") << whole.left(12);
    QTest::newRow("one byte short") << whole.left(whole.size() - 1);
    QTest::newRow("compressed, header only") << smallSwf().end().compressed().left(8);
}

// A file too short for its header fails like any short read, before any hook.
void TestParser::fileShorterThanHeader()
{
    QFETCH(QByteArray, bytes);

    const QString path = write(QStringLiteral("short.swf"), bytes);
    QCOMPARE(ioErrorText([&] { OpenSWFSource(path, Compressed::Inflate, nullptr, Loading::FromDisk); }), ReadError);

    RecordingParser parser;
    QCOMPARE(ioErrorText([&] { parser.OpenAndParse(path, Compressed::Inflate, Loading::FromDisk); }), ReadError);
    QCOMPARE(parser.calls, QStringList());
    QCOMPARE(parser.LastError(), QString());
}

void TestParser::loadIntoMemory_data()
{
    QTest::addColumn<bool>("load");
    QTest::newRow("from the file") << false;
    QTest::newRow("into memory") << true;
}

void TestParser::loadIntoMemory()
{
    QFETCH(bool, load);

    const QByteArray swf = smallSwf().tag(9, "abc").showFrame().end().bytes();
    const QString path = write(QStringLiteral("plain.swf"), swf);
    bool wasCompressed = true;
    const std::unique_ptr<ISWFIterator> source = OpenSWFSource(path, Compressed::Inflate, &wasCompressed, load ? Loading::IntoMemory : Loading::FromDisk);
    QVERIFY(source);
    QVERIFY(!wasCompressed);
    // Both ways must give the same bytes, so the type of the source is the only sign here that the
    // request was followed.
    QCOMPARE(dynamic_cast<CMemSource *>(source.get()) != nullptr, load);
    QCOMPARE(dynamic_cast<CFileSource *>(source.get()) != nullptr, !load);
    QCOMPARE(source->Tell(), qint64(0));
    QCOMPARE(source->ReadArrayAt(0, swf.size()), swf);
    QCOMPARE(source->Size(), qint64(swf.size()));

    RecordingParser parser;
    QVERIFY(parser.OpenAndParse(path, Compressed::Inflate, load ? Loading::IntoMemory : Loading::FromDisk));
    QCOMPARE(parser.calls, completeParse({ "OnTag(9, 3) frame 1", "OnTag(1, 0) frame 1", "OnTag(0, 0) frame 2" }));
}

// Inflated, a compressed file gives the same hooks as the same file stored plain.
void TestParser::compressedFile()
{
    const SwfBuilder swf = smallSwf().tag(9, QByteArray(500, 'a')).showFrame().tag(9, "b").showFrame().end();
    RecordingParser plain;
    QVERIFY(plain.OpenAndParse(write(QStringLiteral("plain.swf"), swf.bytes()), Compressed::Inflate, Loading::FromDisk));
    QVERIFY(!plain.WasCompressedInput());

    RecordingParser inflated;
    const QString path = write(QStringLiteral("compressed.swf"), swf.compressed());
    QVERIFY(inflated.OpenAndParse(path, Compressed::Inflate, Loading::FromDisk));
    QVERIFY(inflated.WasCompressedInput());
    QCOMPARE(inflated.calls, plain.calls);
    // The length in the header counts the file as it is uncompressed, not the size on the disk.
    QCOMPARE(inflated.Header().fileLength, quint32(swf.bytes().size()));

    bool wasCompressed = false;
    const std::unique_ptr<ISWFIterator> source = OpenSWFSource(path, Compressed::Inflate, &wasCompressed, Loading::FromDisk);
    QVERIFY(source);
    QVERIFY(wasCompressed);
    QCOMPARE(source->Tell(), qint64(0));
    // The comparison starts at byte 0, so the inflated source also shows the signature of an
    // uncompressed file. Parse needs that, since it refuses the compressed one.
    QCOMPARE(source->ReadArrayAt(0, source->Size()), swf.bytes());
    QCOMPARE(ioErrorText([&] { source->WriteByte(0); }), QStringLiteral("write error"));
}

namespace {
// A recording-sized file of several inflation windows (64 KiB each).
SwfBuilder largeSwf()
{
    // 13 bytes of header, three long tags of 6 + 150000, 6 + 120000 and 6 + 40000, and two short
    // tags: 310035 bytes in all. The noise hardly shrinks while the run of z shrinks to almost
    // nothing, so equal steps in the file are very unequal steps in the plain bytes.
    return smallSwf().tag(9, noise(150000, 1)).tag(9, QByteArray(120000, 'z')).tag(9, noise(40000, 2)).showFrame().end();
}
}

// The inflation windows start small and grow as a parse reads on; bytes
// read singly, in runs across the windows' ends and after jumps forwards
// and back must be the file's wherever the windows happen to end.
void TestParser::compressedReadsAcrossWindows()
{
    const SwfBuilder swf = largeSwf();
    const QByteArray plain = swf.bytes();
    const std::unique_ptr<ISWFIterator> source = OpenSWFSource(write(QStringLiteral("windows.swf"), swf.compressed()),
                                                               Compressed::Inflate, nullptr, Loading::FromDisk);
    QVERIFY(source);
    // Each window's end from the first 4 KiB on lies among these.
    for (const qint64 at : { 8, 4000, 4103, 4104, 12290, 28680, 60000, 61448, 125000, 200000, 300000 }) {
        // The single byte is read through the current position, the run after it by absolute
        // position from the same place, which means going back by one byte.
        QVERIFY(source->Seek(at));
        QCOMPARE(char(source->ReadByte()), plain.at(at));
        const qint64 count = std::min<qint64>(9000, plain.size() - at);
        QCOMPARE(source->ReadArrayAt(at, count), plain.mid(at, count));
    }
    // From the far end of the file back to near its start, then everything in one read across all
    // the windows.
    QCOMPARE(source->ReadArrayAt(100, 5000), plain.mid(100, 5000));
    QCOMPARE(source->ReadArrayAt(0, plain.size()), plain);
}

// Each row is a file that is recognised as compressed and still gives no source. The tests of
// short headers differ from this: there the same call throws.
void TestParser::compressedFileRefused_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("noDecompress");

    const SwfBuilder swf = smallSwf().tag(9, QByteArray(200, 'a')).showFrame().end();
    const QByteArray good = swf.compressed();
    QByteArray badHeader = good;
    // Byte 8 is the first of the zlib stream, right behind the plain part of the header.
    badHeader[8] = 0;
    QByteArray badChecksum = good;
    // A zlib stream ends with its four-byte check value. XOR with a constant other than 0 changes
    // the byte whatever it was.
    badChecksum[good.size() - 1] = char(badChecksum[good.size() - 1] ^ 0x5A);
    const QByteArray tiny = smallSwf().end().compressed();
    // Guards the row that uses it: if the compressor made this file longer, the row would no
    // longer test the limit of 20 bytes.
    QVERIFY(tiny.size() - 8 < 20);

    QTest::newRow("noDecompress") << good << true;
    QTest::newRow("damaged zlib header") << badHeader << false;
    // The stream is refused at its very start.
    QTest::newRow("damaged checksum") << badChecksum << false;
    // Takes the whole check value and the last byte of the deflated data before it.
    QTest::newRow("stream cut short") << good.left(good.size() - 5) << false;
    QTest::newRow("fewer than 20 bytes after the header") << tiny << false;
    // The length includes the 8 bytes that are not compressed, so 7 leaves a negative size for the
    // stream and 8, in the next row, leaves nothing. The builder is copied because swf has to keep
    // its true length for the other rows.
    QTest::newRow("declared length below 8") << SwfBuilder(swf).declaredLength(7).compressed() << false;
    QTest::newRow("declared length 8") << SwfBuilder(swf).declaredLength(8).compressed() << false;
    // One byte too many is enough. The opposite, a stream that yields less than declared, is
    // accepted; see compressedFileShorterThanDeclared.
    QTest::newRow("inflates to more than declared")
            << SwfBuilder(swf).declaredLength(quint32(swf.bytes().size() - 1)).compressed() << false;

    // Damage far beyond the first pieces a parse reads refuses the file all
    // the same: no verdict is made from the part before it.
    const SwfBuilder large = largeSwf();
    const QByteArray whole = large.compressed();
    QByteArray damagedInTheMiddle = whole;
    for (int i = 100000; i < 100040; ++i)
        damagedInTheMiddle[i] = char(~damagedInTheMiddle.at(i));
    QByteArray checkValueOfLarge = whole;
    checkValueOfLarge[whole.size() - 2] = char(checkValueOfLarge[whole.size() - 2] ^ 0x01);
    QTest::newRow("large, cut in the middle") << whole.left(whole.size() / 2) << false;
    QTest::newRow("large, cut inside the check value") << whole.left(whole.size() - 1) << false;
    // Incompressible data is stored as it is: only the check value tells.
    QTest::newRow("large, damaged in the middle") << damagedInTheMiddle << false;
    QTest::newRow("large, a bit of the check value flipped") << checkValueOfLarge << false;
    // 310035 bytes against 200000 declared.
    QTest::newRow("large, declares less than it holds")
            << SwfBuilder(large).declaredLength(200000).compressed() << false;
}

void TestParser::compressedFileRefused()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, noDecompress);

    const QString path = write(QStringLiteral("refused.swf"), file);
    bool wasCompressed = false;
    QVERIFY(!OpenSWFSource(path, noDecompress ? Compressed::Refuse : Compressed::Inflate, &wasCompressed, Loading::FromDisk));
    // True although there is no source: the caller can tell a compressed file it refused or could
    // not inflate from one that is no SWF.
    QVERIFY(wasCompressed);

    RecordingParser parser;
    QVERIFY(!parser.OpenAndParse(path, noDecompress ? Compressed::Refuse : Compressed::Inflate, Loading::FromDisk));
    QCOMPARE(parser.LastError(), QStringLiteral("Couldn't open file '") + path + QLatin1Char('\''));
}

// The source holds what the stream gave; its header still carries the claim.
void TestParser::compressedFileShorterThanDeclared()
{
    const SwfBuilder swf = smallSwf().tag(9, QByteArray(100, 'a')).showFrame().end().declaredLength(5000);
    bool wasCompressed = false;
    const std::unique_ptr<ISWFIterator> source =
            OpenSWFSource(write(QStringLiteral("short.swf"), swf.compressed()), Compressed::Inflate, &wasCompressed, Loading::FromDisk);
    QVERIFY(source);
    QVERIFY(wasCompressed);
    QCOMPARE(source->Size(), qint64(swf.bytes().size()));
    QCOMPARE(source->ReadArrayAt(0, source->Size()), swf.bytes());
    // Version 10, then 88 13 00 00, which is 0x1388 or 5000: the declared length is passed on as
    // it was, while Size() gives the true one.
    QCOMPARE(source->ReadArrayAt(0, 8), hex("46 57 53 0A 88 13 00 00"));
}

// A few damaged bytes can claim 4 GiB; only what the stream yields is kept.
void TestParser::compressedFileDeclaringFourGigabytes()
{
    const SwfBuilder swf = smallSwf().tag(9, QByteArray(1000, '\0')).showFrame().end().declaredLength(0xFFFFFFFF);
    const QByteArray file = swf.compressed();
    // Checks the premise: a thousand zero bytes must shrink to a really tiny file for the claim of
    // 4 GiB to be out of all proportion.
    QVERIFY2(file.size() <= 40, qPrintable(QString::number(file.size())));
    const QString path = write(QStringLiteral("huge.swf"), file);

    // The measuring function takes the place of inflate; the other routines are zlib's own. init()
    // restores the usual set before the next test.
    SetCompressors({ &uncompress, &compress2, &inflateInit_, &measuringInflate, &inflateEnd });
    largestOutputOffered = 0;
    // Declared outside the block because it has to outlive the ceiling: only the opening runs
    // under it, the comparisons after it do not.
    std::unique_ptr<ISWFIterator> source;
    {
        const AddressSpaceCeiling ceiling;
        source = OpenSWFSource(path, Compressed::Inflate, nullptr, Loading::FromDisk);
    }
    QVERIFY(source);
    QCOMPARE(source->ReadArrayAt(0, source->Size()), swf.bytes());
    // At most 1 MiB of output space in one call, however much the header claims. The first check
    // shows that memory was not reserved for the claim, this one that inflate was not offered it
    // either.
    QVERIFY2(largestOutputOffered <= 1u << 20, qPrintable(QString::number(largestOutputOffered)));
}

void TestParser::compressedFileWithoutDecompressor()
{
    // An empty set of routines: the file is still recognised by its signature, but cannot be
    // inflated.
    SetCompressors({});
    const QString path = write(QStringLiteral("compressed.swf"), smallSwf().tag(9, QByteArray(200, 'a')).end().compressed());
    bool wasCompressed = false;
    QVERIFY(!OpenSWFSource(path, Compressed::Inflate, &wasCompressed, Loading::FromDisk));
    QVERIFY(wasCompressed);
    // Files are inflated as they are read, so the one-shot routines alone
    // do not do.
    SetCompressors({ &uncompress, &compress2 });
    // Reset, so that the second call has to set it again by itself.
    wasCompressed = false;
    QVERIFY(!OpenSWFSource(path, Compressed::Inflate, &wasCompressed, Loading::FromDisk));
    QVERIFY(wasCompressed);
}

void TestParser::compressedFileReadInAnyOrder_data()
{
    QTest::addColumn<QList<qint64>>("reads");

    // Pairs of position and count, in the order they are made.
    QTest::newRow("forward in small pieces") << QList<qint64> { 0, 13, 13, 6, 40000, 100, 70000, 3, 200000, 5000 };
    QTest::newRow("a large read, then the bytes after it") << QList<qint64> { 20, 150000, 150020, 10 };
    // Reads late in the file, then near its start, then again 10 bytes before the first read, so
    // that the last one overlaps what was read already.
    QTest::newRow("back behind the window") << QList<qint64> { 250000, 10, 1000, 10, 249990, 30 };
    // 309900 + 100 stops 35 bytes before the end of the 310035, and the next two reads go back to
    // the plain 8 bytes and to the first inflated ones.
    QTest::newRow("the header again after the end") << QList<qint64> { 309900, 100, 0, 8, 8, 100 };
    // A count of -1 stands for the size of the whole file, which the table does not know.
    QTest::newRow("everything at once") << QList<qint64> { 0, -1 };
}

// However a parse and a rewrite jump about, the inflated source gives the
// bytes of the uncompressed file.
void TestParser::compressedFileReadBackAndForth_data()
{
    QTest::addColumn<bool>("restartPoints");
    QTest::addColumn<QList<qint64>>("reads"); // reader (0 or 1), position in MiB, count
    QTest::addColumn<int>("mostMiB");          // inflated after the check of the whole stream

    // Triples of reader, MiB and count. The single reader goes to 19, back to 10, back to 3 and
    // forward to 15.
    const QList<qint64> endThenMiddle { 0, 19, 1000, 0, 10, 1000, 0, 3, 1000, 0, 15, 1000 };
    // The readers stay 11 MiB apart and alternate, so if they shared one position without restart
    // points, every second read would be a jump back.
    const QList<qint64> twoReadersApart { 0, 1, 300000, 1, 12, 300000, 0, 2, 300000, 1, 13, 300000,
                                          0, 3, 300000, 1, 14, 300000, 0, 4, 300000, 1, 15, 300000 };
    // Each jump back resumes from a restart point at most a MiB before it.
    QTest::newRow("the end, then back to the middle and on") << true << endThenMiddle << 4;
    // Inflating from the start to the place at 12 MiB just once would already go beyond the 10 MiB
    // allowed.
    QTest::newRow("two readers far apart, taking turns") << true << twoReadersApart << 10;
    // Without inflateCopy each jump back inflates from the stream's start.
    QTest::newRow("no restart points") << false << endThenMiddle << 25;
    // 25 MiB leaves room for one more pass over the 20 MiB, but not for two.
    QTest::newRow("no restart points, two readers") << false << twoReadersApart << 25;
}

// A 20 MiB file read back and forth, by one reader or two that share the
// inflation: the bytes are the file's, and going back costs the inflation
// from the restart point before it, not from the stream's start.
void TestParser::compressedFileReadBackAndForth()
{
    QFETCH(bool, restartPoints);
    QFETCH(QList<qint64>, reads);
    QFETCH(int, mostMiB);

    constexpr qint64 MiB = 1 << 20;
    SwfBuilder swf = smallSwf();
    for (quint32 seed = 1; seed <= 5; ++seed)
        swf.tag(9, noise(4 * MiB, seed));
    const QByteArray plain = swf.showFrame().end().bytes();
    // The last routine is the only difference between the rows: a null inflateCopy takes away the
    // means to save the state of an inflation.
    SetCompressors({ &uncompress, &compress2, &inflateInit_, &countingInflate, &inflateEnd,
                     restartPoints ? &inflateCopy : nullptr });
    bytesInflated = 0;
    std::unique_ptr<ISWFIterator> first =
            OpenSWFSource(write(QStringLiteral("twenty.swf"), swf.compressed()), Compressed::Inflate, nullptr, Loading::FromDisk);
    QVERIFY(first);
    // Opening inflates the whole stream exactly once, to check it. The first 8 bytes are not in
    // the stream. The counter is then cleared, so the limit of the row covers the reads alone.
    QCOMPARE(bytesInflated, qint64(plain.size() - 8));
    bytesInflated = 0;
    // Both readers feed the same counter, so the limit holds for their work together.
    std::unique_ptr<ISWFIterator> second = first->OpenAnotherReader();
    QVERIFY(second);
    for (int i = 0; i + 2 < reads.size(); i += 3) {
        // The expected bytes come from noise with another seed for each 4 MiB, so data taken from
        // a wrong place in the file would not match.
        ISWFIterator &reader = reads.at(i) == 0 ? *first : *second;
        const qint64 position = reads.at(i + 1) * MiB;
        const qint64 count = reads.at(i + 2);
        QCOMPARE(reader.ReadArrayAt(position, count), plain.mid(position, count));
    }
    QVERIFY2(bytesInflated <= mostMiB * MiB, qPrintable(QString::number(bytesInflated)));
}

void TestParser::compressedFileReadInAnyOrder()
{
    QFETCH(QList<qint64>, reads);

    const SwfBuilder swf = largeSwf();
    const QByteArray plain = swf.bytes();
    const std::unique_ptr<ISWFIterator> source =
            OpenSWFSource(write(QStringLiteral("large.swf"), swf.compressed()), Compressed::Inflate, nullptr, Loading::FromDisk);
    QVERIFY(source);
    for (int i = 0; i + 1 < reads.size(); i += 2) {
        const qint64 position = reads.at(i);
        const qint64 count = reads.at(i + 1) < 0 ? plain.size() : reads.at(i + 1);
        QCOMPARE(source->ReadArrayAt(position, count), plain.mid(position, count));
        // Goes on singly where the large read ended, which tests the step from a read by position
        // to one at the current position. A read that ends with the file has no byte after it,
        // hence the condition.
        source->Seek(position + count);
        if (position + count < plain.size())
            QCOMPARE(source->ReadByte(), quint8(plain.at(position + count)));
    }
    // One of the two bytes exists. The read fails as a whole and does not return a shorter array.
    QCOMPARE(ioErrorText([&] { source->ReadArrayAt(plain.size() - 1, 2); }), QStringLiteral("read error"));
    QCOMPARE(source->Size(), qint64(plain.size()));
    // Going back to the start again does not forget where the data ends.
    QCOMPARE(source->ReadArrayAt(20, 10), plain.mid(20, 10));
    QCOMPARE(source->Size(), qint64(plain.size()));
    QCOMPARE(ioErrorText([&] { source->Seek(plain.size()); source->ReadByte(); }), QStringLiteral("read error"));

    // After the single reads, a complete parse of the inflated file must call the same hooks as
    // one of the plain bytes from memory.
    RecordingParser inflated;
    RecordingParser direct;
    QVERIFY(inflated.OpenAndParse(write(QStringLiteral("large.swf"), swf.compressed()), Compressed::Inflate, Loading::FromDisk));
    QVERIFY(direct.parse(plain));
    QCOMPARE(inflated.calls, direct.calls);
}

// A few bytes can claim nearly 4 GiB: the source knows from the start where
// the data really ends, so a tag that claims nearly all of that fails at
// once, without an array of the claimed size.
void TestParser::compressedFileClaimsBeyondItsData()
{
    const SwfBuilder swf = largeSwf().declaredLength(0xFFFFFFFF);
    const std::unique_ptr<ISWFIterator> source =
            OpenSWFSource(write(QStringLiteral("claims.swf"), swf.compressed()), Compressed::Inflate, nullptr, Loading::FromDisk);
    QVERIFY(source);
    // The size is the true one right after opening, before any read has reached the end.
    QCOMPARE(source->Size(), qint64(swf.bytes().size()));
    {
        const AddressSpaceCeiling ceiling;
        // 100 + 0xF0000000 is still below the declared 0xFFFFFFFF, so only the true end of the
        // data can refuse this read. The ceiling would make an array of that size fail in another
        // way than with the expected read error.
        QCOMPARE(ioErrorText([&] { source->ReadArrayAt(100, 0xF0000000); }), QStringLiteral("read error"));
    }
    // The failed read leaves the source usable.
    QCOMPARE(source->ReadArrayAt(100, 1000), swf.bytes().mid(100, 1000));
    QCOMPARE(source->ReadArrayAt(0, source->Size()), swf.bytes());
}

// A link is judged by what it points to, so the two links have opposite results.
void TestParser::onlyRegularFilesOpen_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("opens");

    QTest::newRow("FIFO") << "fifo" << false;
    QTest::newRow("link to a FIFO") << "link to fifo" << false;
    QTest::newRow("link to a regular file") << "link to file" << true;
    QTest::newRow("folder") << "folder" << false;
}

// Opening a FIFO for reading waits for a writer, for ever if none comes; a
// file that is no regular file gives no source, at once.
void TestParser::onlyRegularFilesOpen()
{
#ifndef Q_OS_UNIX
    QSKIP("FIFOs and symbolic links are made the Unix way here");
#else
    QFETCH(QString, kind);
    QFETCH(bool, opens);

    const QByteArray swf = smallSwf().showFrame().end().bytes();
    const QString fifo = m_dir.filePath(QStringLiteral("pipe.swf"));
    // Makes the FIFO and watches it: fired() tells that an open had to be released from waiting,
    // which counts as a failure even if the result is right.
    const FifoWatchdog watchdog(fifo);
    QVERIFY(watchdog.made());
    const QString file = write(QStringLiteral("regular.swf"), swf);
    const QString folder = m_dir.filePath(QStringLiteral("folder.swf"));
    QVERIFY(QDir().mkpath(folder));
    const QString link = m_dir.filePath(QStringLiteral("link.swf"));
    // The folder is shared by all rows, and QFile::link does not replace a link left by the row
    // before.
    QFile::remove(link);
    if (kind == QLatin1String("link to fifo"))
        QVERIFY(QFile::link(fifo, link));
    if (kind == QLatin1String("link to file"))
        QVERIFY(QFile::link(file, link));
    // Both kinds of link use the same path; what it points to was decided just above.
    const QString path = kind == QLatin1String("fifo") ? fifo : kind == QLatin1String("folder") ? folder : link;

    RecordingParser parser;
    const bool parsed = parser.OpenAndParse(path, Compressed::Inflate, Loading::FromDisk);
    QVERIFY(!watchdog.fired());
    QCOMPARE(parsed, opens);
    if (!opens)
        QCOMPARE(parser.LastError(), QStringLiteral("Couldn't open file '") + path + QLatin1Char('\''));
    // Asked again without a parser and for both ways of loading, because each of them has to turn
    // the FIFO away before it waits.
    QCOMPARE(bool(OpenSWFSource(path, Compressed::Inflate, nullptr, Loading::FromDisk)), opens);
    QCOMPARE(bool(OpenSWFSource(path, Compressed::Inflate, nullptr, Loading::IntoMemory)), opens);
    QVERIFY(!watchdog.fired());
    // The next row makes a FIFO at the same path again, which needs the name to be free.
    QFile::remove(fifo);
#endif
}

// A main function without a GUI application, so the tests run where there is no display.
QTEST_GUILESS_MAIN(TestParser)
#include "tst_parser.moc"
