#include "support/swfbuilder.h"

#include "swfparse/injectinswf.h"
#include "swfparse/ioerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <functional>
#include <memory>

#include <unistd.h>

using namespace SWFParse;

namespace {

// Subclasses the tests rewrite with; each shows one way a subclass may change
// the copy.
enum class Rewriter {
    Plain,
    MarkEveryTag,        // an empty tag 706 before every copied tag
    DropSoundBlocks,     // tag 19 left out
    WalkActions,         // DoAction rebuilt from its action records
    WalkActionsDropThem, // walks the records of a DoAction it dropped
    RefuseThirdTag,      // OnTag returns false at the third tag
    ThrowAtThirdTag,     // OnTag throws a text at the third tag
};

class CRewriter : public CInjectInSWF
{
public:
    explicit CRewriter(Rewriter kind) : m_kind(kind) { }

    bool OnTag(quint16 code, quint32 length) override
    {
        ++m_tagsSeen;
        switch (m_kind) {
        case Rewriter::Plain:
        case Rewriter::WalkActions:
            break;
        case Rewriter::MarkEveryTag:
            Output().WriteTagHeader(706, 0);
            break;
        case Rewriter::DropSoundBlocks:
            if (code == 19)
                return true;
            break;
        case Rewriter::WalkActionsDropThem:
            if (code == TagDoAction)
                return true;
            break;
        case Rewriter::RefuseThirdTag:
            if (m_tagsSeen == 3)
                return false;
            break;
        case Rewriter::ThrowAtThirdTag:
            if (m_tagsSeen == 3)
                throw QStringLiteral("third tag refused");
            break;
        }
        return CInjectInSWF::OnTag(code, length);
    }

    bool WantsActionRecords() const override
    {
        return m_kind == Rewriter::WalkActions || m_kind == Rewriter::WalkActionsDropThem;
    }

private:
    const Rewriter m_kind;
    int m_tagsSeen = 0;
};

// Reads a file back as its header and its list of tags, to compare a copy
// with its original regardless of header forms.
struct Tag
{
    quint16 code;
    QByteArray body;
    bool operator==(const Tag &other) const { return code == other.code && body == other.body; }
};

class CTagLister : public CParseSWF
{
public:
    bool OnTag(quint16 code, quint32 length) override
    {
        tags.append({ code, Input().ReadArrayAt(Input().Tell(), length) });
        return true;
    }

    QList<Tag> tags;
};

// How a rewrite ended: "true", "false" or the text of the byte-level failure.
QString outcome(const std::function<bool()> &rewrite)
{
    try {
        return rewrite() ? QStringLiteral("true") : QStringLiteral("false");
    } catch (const CIOError &error) {
        return QString::fromLatin1(error.what());
    }
}

// SwfBuilder's default header as the rewriter writes it: the same values in
// a 31-bit rectangle. Tags then follow with longTag().
SwfBuilder rewritten()
{
    return SwfBuilder().rect(31, 0, 16000, 0, 12000);
}

QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xFF);
    return bytes;
}

QString inFolder(const QString &folder, const char *name)
{
    return folder + QDir::separator() + QString::fromLatin1(name);
}

// Every name in a folder, hidden ones included: a temporary file left behind
// shows up here.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished() && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
}

// A DoAction body: Stop, a Push with a four-byte payload, GotoFrame 5, End.
const QByteArray ActionBody = hex("07 96 04 00 00 68 69 00 81 02 00 05 00 00");

} // namespace

Q_DECLARE_METATYPE(Rewriter)

class TestRewriter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void rewrite_data();
    void rewrite();
    void growsByHeaderAndTagHeaders();
    void subclassChangesTags_data();
    void subclassChangesTags();
    void roundTripKeepsTags_data();
    void roundTripKeepsTags();

    void openFailures_data();
    void openFailures();
    void failedRewriteLeavesDestination_data();
    void failedRewriteLeavesDestination();
    void unwritableFolder();
    void diskFull_data();
    void diskFull();
    void keepsPermissions();
    void keepsSymlink();

private:
    // A new empty folder per case, so that stray files can be seen.
    QString freshFolder();
    // Mounts a tmpfs of the given size on folder; false when not root or the
    // mount fails.
    bool mountTmpfs(const QString &folder, const QString &size);

    QTemporaryDir m_root;
    int m_folders = 0;
};

void TestRewriter::initTestCase()
{
    installZlib();
    QVERIFY(m_root.isValid());
}

QString TestRewriter::freshFolder()
{
    const QString path = QDir::toNativeSeparators(m_root.path() + QDir::separator()
                                                  + QString::number(++m_folders));
    if (!QDir().mkpath(path))
        qFatal("cannot create %s", qPrintable(path));
    return path;
}

bool TestRewriter::mountTmpfs(const QString &folder, const QString &size)
{
    return ::geteuid() == 0
            && run(QStringLiteral("mount"), { QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                              QStringLiteral("size=") + size, QStringLiteral("tmpfs"), folder });
}

void TestRewriter::rewrite_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("smallest file: one-byte rectangle, ShowFrame, End")
            << hex("46 57 53 06 11 00 00 00 00 00 0C 01 00 40 00 00 00")
            << hex("46 57 53 06 29 00 00 00 F8 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                   "00 0C 01 00 7F 00 00 00 00 00 3F 00 00 00 00 00");
    QTest::newRow("short tag headers become long")
            << SwfBuilder().tag(9, "abc").showFrame().tag(700, "x").showFrame().end().bytes()
            << rewritten().longTag(9, "abc").longTag(1).longTag(700, "x").longTag(1).longTag(0).bytes();
    QTest::newRow("header values kept, negative rectangle values too")
            << SwfBuilder().version(8).frameRateRaw(0x1234).frameCount(0xABCD).rect(14, -4000, 4000, -1, 0)
                       .showFrame().end().bytes()
            << SwfBuilder().version(8).frameRateRaw(0x1234).frameCount(0xABCD).rect(31, -4000, 4000, -1, 0)
                       .longTag(1).longTag(0).bytes();
    QTest::newRow("long tag of 10 bytes copied byte for byte")
            << SwfBuilder().longTag(777, "0123456789").end().bytes()
            << rewritten().longTag(777, "0123456789").longTag(0).bytes();
    QTest::newRow("body larger than a copy chunk")
            << SwfBuilder().tag(6, pattern(3 * 1024 * 1024 + 17)).end().bytes()
            << rewritten().longTag(6, pattern(3 * 1024 * 1024 + 17)).longTag(0).bytes();
    QTest::newRow("nothing after End is copied")
            << SwfBuilder().showFrame().end().raw("trailing bytes").bytes()
            << rewritten().longTag(1).longTag(0).bytes();
    QTest::newRow("wrong declared length replaced by the real size")
            << SwfBuilder().declaredLength(5).showFrame().end().bytes()
            << rewritten().longTag(1).longTag(0).bytes();
    QTest::newRow("compressed input written uncompressed, same version")
            << SwfBuilder().version(7).tag(9, "background").showFrame().end().compressed()
            << SwfBuilder().version(7).rect(31, 0, 16000, 0, 12000).longTag(9, "background").longTag(1)
                       .longTag(0).bytes();
    QTest::newRow("DoAction copied as it is")
            << SwfBuilder().tag(TagDoAction, ActionBody).end().bytes()
            << rewritten().longTag(TagDoAction, ActionBody).longTag(0).bytes();
}

// Each file is rewritten twice: in place, and into another, new file while
// the input stays as it was.
void TestRewriter::rewrite()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    const QString folder = freshFolder();
    const QString path = inFolder(folder, "movie.swf");
    const QString copy = inFolder(folder, "copy.swf");

    QVERIFY(writeFile(path, input));
    CInjectInSWF toOther;
    QVERIFY2(toOther.SaveAs(path, copy), qPrintable(toOther.LastError()));
    QCOMPARE(readFile(copy), expected);
    QCOMPARE(readFile(path), input);

    CInjectInSWF inPlace;
    QVERIFY2(inPlace.Save(path), qPrintable(inPlace.LastError()));
    QCOMPARE(readFile(path), expected);
    QCOMPARE(entries(folder), QStringList({ QStringLiteral("copy.swf"), QStringLiteral("movie.swf") }));
}

// A 9-byte rectangle grows to 17 bytes and every two-byte tag header to six.
void TestRewriter::growsByHeaderAndTagHeaders()
{
    const QByteArray input = SwfBuilder().rect(15, 0, 16000, 0, 12000).tag(9, "abc").showFrame()
                                     .tag(43, "label").showFrame().end().bytes();
    const QString path = inFolder(freshFolder(), "movie.swf");
    QVERIFY(writeFile(path, input));

    CInjectInSWF rewriter;
    QVERIFY(rewriter.Save(path));
    const QByteArray output = readFile(path);
    const int tags = 5;
    QCOMPARE(output.size(), input.size() + 8 + 4 * tags);
    QCOMPARE(qint64(qFromLittleEndian<quint32>(output.constData() + 4)), qint64(output.size()));
}

void TestRewriter::subclassChangesTags_data()
{
    QTest::addColumn<Rewriter>("rewriter");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty tag 706 before every copied tag")
            << Rewriter::MarkEveryTag << SwfBuilder().tag(9, "abc").showFrame().end().bytes()
            << rewritten().longTag(706).longTag(9, "abc").longTag(706).longTag(1).longTag(706).longTag(0).bytes();
    QTest::newRow("sound blocks dropped")
            << Rewriter::DropSoundBlocks
            << SwfBuilder().tag(45, "head").tag(19, "abcd").showFrame().tag(19, "efgh").showFrame().end().bytes()
            << rewritten().longTag(45, "head").longTag(1).longTag(1).longTag(0).bytes();
    QTest::newRow("DoAction rebuilt from its action records")
            << Rewriter::WalkActions << SwfBuilder().tag(TagDoAction, ActionBody).showFrame().end().bytes()
            << rewritten().longTag(TagDoAction, ActionBody).longTag(1).longTag(0).bytes();
    QTest::newRow("dropped DoAction stays dropped while its records are walked")
            << Rewriter::WalkActionsDropThem << SwfBuilder().tag(TagDoAction, ActionBody).showFrame().end().bytes()
            << rewritten().longTag(1).longTag(0).bytes();
}

void TestRewriter::subclassChangesTags()
{
    QFETCH(Rewriter, rewriter);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    const QString path = inFolder(freshFolder(), "movie.swf");
    QVERIFY(writeFile(path, input));

    CRewriter rewrite(rewriter);
    QVERIFY2(rewrite.Save(path), qPrintable(rewrite.LastError()));
    QCOMPARE(readFile(path), expected);
}

void TestRewriter::roundTripKeepsTags_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<Rewriter>("rewriter");

    const SwfBuilder movie = SwfBuilder()
                                     .version(9)
                                     .frameRate(12.5)
                                     .frameCount(3)
                                     .rect(20, -100, 300000, -7, 240000)
                                     .recorderInfo("05.0.1")
                                     .soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate22050)
                                     .soundBlock(pattern(200), 576)
                                     .tag(TagDoAction, ActionBody)
                                     .showFrame()
                                     .longTag(26, "place")
                                     .tag(6, pattern(70000))
                                     .soundBlock(pattern(50), 576, 12)
                                     .showFrame()
                                     .end();
    QTest::newRow("uncompressed") << movie.bytes() << Rewriter::Plain;
    QTest::newRow("compressed") << movie.compressed() << Rewriter::Plain;
    QTest::newRow("action records walked") << movie.bytes() << Rewriter::WalkActions;
}

// Parsing the original and the copy gives the same header values and the same
// tags, codes and bodies alike.
void TestRewriter::roundTripKeepsTags()
{
    QFETCH(QByteArray, input);
    QFETCH(Rewriter, rewriter);
    const QString folder = freshFolder();
    const QString path = inFolder(folder, "movie.swf");
    const QString copy = inFolder(folder, "copy.swf");
    QVERIFY(writeFile(path, input));
    CRewriter rewrite(rewriter);
    QVERIFY2(rewrite.SaveAs(path, copy), qPrintable(rewrite.LastError()));

    CTagLister original;
    QVERIFY(original.OpenAndParse(path, false, false));
    CTagLister copied;
    QVERIFY(copied.OpenAndParse(copy, true, false));
    QVERIFY(!copied.WasCompressedInput());
    QCOMPARE(copied.Header().signature, SignatureUncompressed);
    QCOMPARE(copied.Header().version, original.Header().version);
    QCOMPARE(copied.Header().frameRate, original.Header().frameRate);
    QCOMPARE(copied.Header().frameCount, original.Header().frameCount);
    QCOMPARE(copied.Header().frameRect.xMin, original.Header().frameRect.xMin);
    QCOMPARE(copied.Header().frameRect.xMax, original.Header().frameRect.xMax);
    QCOMPARE(copied.Header().frameRect.yMin, original.Header().frameRect.yMin);
    QCOMPARE(copied.Header().frameRect.yMax, original.Header().frameRect.yMax);
    QCOMPARE(qint64(copied.Header().fileLength), QFileInfo(copy).size());
    QCOMPARE(copied.tags.size(), original.tags.size());
    QVERIFY(copied.tags == original.tags);
}

void TestRewriter::openFailures_data()
{
    QTest::addColumn<bool>("inPlace");
    QTest::addColumn<QByteArray>("input"); // empty: the input file does not exist
    QTest::addColumn<QString>("error");    // %1: the input path

    QTest::newRow("in place, no such file") << true << QByteArray() << QStringLiteral("Failed to open '%1 for parsing'");
    QTest::newRow("in place, not an SWF") << true << QByteArray("<html><body>not a movie</body></html>")
                                          << QStringLiteral("Failed to open '%1 for parsing'");
    QTest::newRow("to another file, no such file") << false << QByteArray()
                                                   << QStringLiteral("Couldn't open file '%1'");
}

// Nothing is created or changed when the input cannot be opened.
void TestRewriter::openFailures()
{
    QFETCH(bool, inPlace);
    QFETCH(QByteArray, input);
    QFETCH(QString, error);
    const QString folder = freshFolder();
    const QString path = inFolder(folder, "movie.swf");
    const QString destination = inPlace ? path : inFolder(folder, "copy.swf");
    if (!input.isEmpty())
        QVERIFY(writeFile(path, input));
    const QStringList before = entries(folder);

    CInjectInSWF rewriter;
    QVERIFY(!rewriter.SaveAs(path, destination));
    QCOMPARE(rewriter.LastError(), error.arg(path));
    QCOMPARE(entries(folder), before);
    if (!input.isEmpty())
        QCOMPARE(readFile(path), input);
}

void TestRewriter::failedRewriteLeavesDestination_data()
{
    QTest::addColumn<Rewriter>("rewriter");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("error");

    const SwfBuilder frames = SwfBuilder().tag(9, "abc").tag(6, pattern(5000)).showFrame().showFrame();
    QTest::newRow("hook refuses half-way")
            << Rewriter::RefuseThirdTag << SwfBuilder(frames).end().bytes() << QStringLiteral("false") << QString();
    QTest::newRow("hook throws a text half-way")
            << Rewriter::ThrowAtThirdTag << SwfBuilder(frames).end().bytes() << QStringLiteral("false")
            << QStringLiteral("third tag refused");
    QTest::newRow("tag stream without End tag")
            << Rewriter::Plain << SwfBuilder(frames).bytes() << QStringLiteral("read error") << QString();
    QTest::newRow("last tag body cut short")
            << Rewriter::Plain << SwfBuilder(frames).raw(hex("BF 01 00 10 00 00") + pattern(100)).bytes()
            << QStringLiteral("read error") << QString();
}

// Both for an in-place save and for a save over another existing file: the
// destination keeps its bytes and no temporary file stays beside it.
void TestRewriter::failedRewriteLeavesDestination()
{
    QFETCH(Rewriter, rewriter);
    QFETCH(QByteArray, input);
    QFETCH(QString, result);
    QFETCH(QString, error);
    const QString folder = freshFolder();
    const QString path = inFolder(folder, "movie.swf");
    const QString other = inFolder(folder, "other.swf");
    const QByteArray otherBytes = SwfBuilder().showFrame().end().bytes();
    QVERIFY(writeFile(path, input));
    QVERIFY(writeFile(other, otherBytes));
    const QStringList before = entries(folder);

    CRewriter inPlace(rewriter);
    QCOMPARE(outcome([&] { return inPlace.Save(path); }), result);
    QCOMPARE(inPlace.LastError(), error);
    QCOMPARE(readFile(path), input);
    QCOMPARE(entries(folder), before);

    CRewriter toOther(rewriter);
    QCOMPARE(outcome([&] { return toOther.SaveAs(path, other); }), result);
    QCOMPARE(readFile(other), otherBytes);
    QCOMPARE(readFile(path), input);
    QCOMPARE(entries(folder), before);
}

// As root a folder without write permission is still writable, so the folder
// then becomes a tmpfs mounted read-only.
void TestRewriter::unwritableFolder()
{
    const QString folder = freshFolder();
    const QString path = inFolder(folder, "movie.swf");
    const QString elsewhere = inFolder(freshFolder(), "input.swf");
    const QByteArray input = SwfBuilder().tag(9, "abc").showFrame().end().bytes();
    QVERIFY(writeFile(elsewhere, input));

    const bool asRoot = ::geteuid() == 0;
    if (asRoot && !mountTmpfs(folder, QStringLiteral("1m")))
        QSKIP("cannot mount a tmpfs to make read-only");
    const auto restore = qScopeGuard([&] {
        if (asRoot)
            run(QStringLiteral("umount"), { folder });
        else
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    QVERIFY(writeFile(path, input));
    if (asRoot) {
        if (!run(QStringLiteral("mount"), { QStringLiteral("-o"), QStringLiteral("remount,ro"), folder }))
            QSKIP("cannot remount the tmpfs read-only");
    } else {
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    }

    CInjectInSWF inPlace;
    QVERIFY(!inPlace.Save(path));
    QCOMPARE(inPlace.LastError(), QStringLiteral("Couldn't create file '%1'").arg(path));
    QCOMPARE(readFile(path), input);

    CInjectInSWF toFolder;
    QVERIFY(!toFolder.SaveAs(elsewhere, path));
    QCOMPARE(toFolder.LastError(), QStringLiteral("Couldn't create file '%1'").arg(path));
    QCOMPARE(readFile(path), input);
    QCOMPARE(entries(folder), QStringList(QStringLiteral("movie.swf")));
}

void TestRewriter::diskFull_data()
{
    QTest::addColumn<QString>("size");
    QTest::addColumn<QByteArray>("input");

    // 18000 ShowFrames of 2 bytes each grow to 6 bytes each.
    SwfBuilder frames;
    for (int i = 0; i < 18000; ++i)
        frames.showFrame();
    QTest::newRow("many small tags") << QStringLiteral("64k") << frames.end().bytes();
    // A body this large is copied by the kernel, past the program's buffers.
    QTest::newRow("one large body") << QStringLiteral("128k") << SwfBuilder().tag(6, pattern(80000)).end().bytes();
}

// The file fills a small tmpfs so far that its copy cannot fit beside it.
// The full disk may show at a write ("write error") or when the copy is
// committed (false); either way the file stays whole.
void TestRewriter::diskFull()
{
    QFETCH(QString, size);
    QFETCH(QByteArray, input);
    const QString folder = freshFolder();
    if (!mountTmpfs(folder, size))
        QSKIP("needs root to mount a small tmpfs");
    const auto unmount = qScopeGuard([&] { run(QStringLiteral("umount"), { folder }); });

    const QString path = inFolder(folder, "movie.swf");
    QVERIFY(writeFile(path, input));

    CInjectInSWF rewriter;
    const QString result = outcome([&] { return rewriter.Save(path); });
    QVERIFY2(result == QLatin1String("write error") || result == QLatin1String("false"), qPrintable(result));
    QCOMPARE(readFile(path), input);
    QCOMPARE(entries(folder), QStringList(QStringLiteral("movie.swf")));
}

void TestRewriter::keepsPermissions()
{
    const QString path = inFolder(freshFolder(), "movie.swf");
    QVERIFY(writeFile(path, SwfBuilder().showFrame().end().bytes()));
    const QFile::Permissions unusual = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
            | QFile::WriteUser | QFile::ReadOther;
    QVERIFY(QFile::setPermissions(path, unusual));

    CInjectInSWF rewriter;
    QVERIFY(rewriter.Save(path));
    QCOMPARE(readFile(path), rewritten().longTag(1).longTag(0).bytes());
    QCOMPARE(QFile::permissions(path), unusual);
}

// Saving through a symbolic link replaces the file it points to and leaves
// the link a link.
void TestRewriter::keepsSymlink()
{
#ifndef Q_OS_UNIX
    QSKIP("symbolic links are a Unix matter here");
#endif
    const QString targetFolder = freshFolder();
    const QString linkFolder = freshFolder();
    const QString target = inFolder(targetFolder, "movie.swf");
    const QString link = inFolder(linkFolder, "link.swf");
    QVERIFY(writeFile(target, SwfBuilder().tag(9, "abc").end().bytes()));
    QVERIFY(QFile::link(target, link));

    CInjectInSWF rewriter;
    QVERIFY2(rewriter.Save(link), qPrintable(rewriter.LastError()));
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).symLinkTarget(), target);
    QCOMPARE(readFile(target), rewritten().longTag(9, "abc").longTag(0).bytes());
    QCOMPARE(entries(targetFolder), QStringList(QStringLiteral("movie.swf")));
    QCOMPARE(entries(linkFolder), QStringList(QStringLiteral("link.swf")));
}

QTEST_GUILESS_MAIN(TestRewriter)
#include "tst_rewriter.moc"
