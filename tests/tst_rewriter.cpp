// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/openfile.h"
#include "support/smalldisk.h"
#include "support/swfbuilder.h"

#include "swfparse/injectinswf.h"
#include "swfparse/ioerror.h"


#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <functional>
#include <memory>
#include <optional>

#include <unistd.h>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/xattr.h>
#endif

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

// The bytes of the file at path, read as a program that shares deleting: on
// Windows a copy open to be renamed by its handle can be read no other way.
QByteArray readSharingDeletion(const QString &path)
{
    const int fd = FileSafety::OpenForReading(path, FileSafety::Links::Follow);
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return QByteArray();
    return file.readAll();
}

// Decides at the last moment before the rename, as a subclass that checks
// the file's identity would; it also looks at what is about to replace the
// destination.
class CGatekeeper : public CInjectInSWF
{
public:
    CGatekeeper(bool agree, QString folder) : m_agree(agree), m_folder(std::move(folder)) { }

    bool OnBeforeReplace() override
    {
        ++calls;
        const QStringList temporary = QDir(m_folder).entryList({ QStringLiteral(".sonarell-*.tmp") },
                                                               QDir::Files | QDir::Hidden);
        if (temporary.size() == 1)
            copyAtHook = readSharingDeletion(QDir(m_folder).filePath(temporary.first()));
        if (m_agree)
            return true;
        OnError(QStringLiteral("the file changed while it was being rewritten"));
        return false;
    }

    int calls = 0;
    QByteArray copyAtHook;

private:
    const bool m_agree;
    const QString m_folder;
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

    void longNames_data();
    void longNames();
    void keepsModeBits_data();
    void keepsModeBits();
    void keepsOwnerAndAttributes();
    void hardLinksKeepOldContents_data();
    void hardLinksKeepOldContents();
    void beforeReplaceHook_data();
    void beforeReplaceHook();
    void saveFromOpenedInput();
    void injectedFailures_data();
    void injectedFailures();
    // Not a test of its own: the process injectedFailures runs under strace.
    void injectedFailureChild();

private:
    // A new empty folder per case, so that stray files can be seen.
    QString freshFolder();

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
    QVERIFY(original.OpenAndParse(path, Compressed::Inflate, Loading::FromDisk));
    CTagLister copied;
    QVERIFY(copied.OpenAndParse(copy, Compressed::Refuse, Loading::FromDisk));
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
#ifndef Q_OS_UNIX
    QSKIP("Windows ignores the read-only attribute of a folder, and has no tmpfs to mount read-only");
#else
    const QString folder = freshFolder();
    const QString path = inFolder(folder, "movie.swf");
    const QString elsewhere = inFolder(freshFolder(), "input.swf");
    const QByteArray input = SwfBuilder().tag(9, "abc").showFrame().end().bytes();
    QVERIFY(writeFile(elsewhere, input));

    const bool asRoot = ::geteuid() == 0;
    std::optional<SmallDisk> disk;
    if (asRoot && !disk.emplace(folder, QStringLiteral("1m")).mounted())
        QSKIP("cannot mount a tmpfs to make read-only");
    const auto restore = qScopeGuard([&] {
        if (!asRoot)
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    QVERIFY(writeFile(path, input));
    if (asRoot) {
        if (!disk->makeReadOnly())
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
#endif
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
    // A body this large fills the disk only when the buffered copy is stored.
    QTest::newRow("one large body") << QStringLiteral("128k") << SwfBuilder().tag(6, pattern(80000)).end().bytes();
    // Fills the output buffer several times over: the disk fills at a write
    // of a whole buffer.
    QTest::newRow("body larger than the output buffer")
            << QStringLiteral("4m") << SwfBuilder().tag(6, pattern(3 * 1024 * 1024)).end().bytes();
}

// The file fills a small tmpfs so far that its copy cannot fit beside it.
// The full disk may show at a write ("write error") or when the copy is
// committed (false); either way the file stays whole.
void TestRewriter::diskFull()
{
    QFETCH(QString, size);
    QFETCH(QByteArray, input);
    const QString folder = freshFolder();
    const SmallDisk disk(folder, size);
    if (!disk.mounted()) {
#ifdef Q_OS_WIN
        QSKIP("Windows has no tmpfs to mount a small disk on");
#else
        QSKIP("needs root to mount a small tmpfs");
#endif
    }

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
#ifdef Q_OS_WIN
    QSKIP("Windows keeps no permission bits but the read-only attribute, which the repair's read-only rows cover");
#endif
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

namespace {

#ifdef Q_OS_UNIX
mode_t modeBits(const QString &path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : mode_t(-1);
}
#endif

// A name of exactly length bytes, ending in ".swf".
QString nameOfLength(int length)
{
    return QString(length - 4, QLatin1Char('n')) + QStringLiteral(".swf");
}

} // namespace

// The temporary file's name is short whatever the destination's, so names
// at the file-system limit of 255 bytes can be saved too.
void TestRewriter::longNames_data()
{
    QTest::addColumn<int>("length");
    QTest::newRow("248 bytes") << 248;
    QTest::newRow("249 bytes") << 249;
    QTest::newRow("255 bytes") << 255;
}

void TestRewriter::longNames()
{
    QFETCH(int, length);
    const QString folder = freshFolder();
    const QString name = nameOfLength(length);
    const QString path = QDir(folder).filePath(name);
    QVERIFY(writeFile(path, SwfBuilder().tag(9, "abc").end().bytes()));

    CInjectInSWF rewriter;
    QVERIFY2(rewriter.Save(path), qPrintable(rewriter.LastError()));
    QCOMPARE(readFile(path), rewritten().longTag(9, "abc").longTag(0).bytes());
    QCOMPARE(entries(folder), QStringList(name));
}

void TestRewriter::keepsModeBits_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("read-only for all") << 0444;
    QTest::newRow("owner only") << 0600;
    QTest::newRow("group may read") << 0640;
    QTest::newRow("setuid") << 04755;
    QTest::newRow("setgid") << 02755;
    QTest::newRow("sticky") << 01644;
    QTest::newRow("all three") << 07777;
}

// Exactly the bits the file had, also those QFile::permissions cannot show.
void TestRewriter::keepsModeBits()
{
#ifdef Q_OS_UNIX
    QFETCH(int, mode);
    const QString path = inFolder(freshFolder(), "movie.swf");
    QVERIFY(writeFile(path, SwfBuilder().showFrame().end().bytes()));
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);

    CInjectInSWF rewriter;
    QVERIFY2(rewriter.Save(path), qPrintable(rewriter.LastError()));
    QCOMPARE(readFile(path), rewritten().longTag(1).longTag(0).bytes());
    QCOMPARE(int(modeBits(path)), mode);
#else
    QSKIP("mode bits are a Unix matter");
#endif
}

// Owner, group, a user attribute and an access ACL survive the replacement.
void TestRewriter::keepsOwnerAndAttributes()
{
#ifdef Q_OS_LINUX
    const QString path = inFolder(freshFolder(), "movie.swf");
    const QByteArray name = QFile::encodeName(path);
    QVERIFY(writeFile(path, SwfBuilder().showFrame().end().bytes()));
    const bool asRoot = ::geteuid() == 0;
    if (asRoot)
        QCOMPARE(::chown(name.constData(), 1234, 5678), 0);
    const QByteArray note("recorded on the blue machine");
    if (::setxattr(name.constData(), "user.sonarell.note", note.constData(), size_t(note.size()), 0) != 0)
        QSKIP("this file system keeps no user attributes");
    // user::rw-, user 1000 r--, group::r--, mask::r--, other::---
    const QByteArray acl = hex("02000000 0100 0600 FFFFFFFF 0200 0400 E8030000 0400 0400 FFFFFFFF"
                               "1000 0400 FFFFFFFF 2000 0000 FFFFFFFF");
    const bool hasAcl = ::setxattr(name.constData(), "system.posix_acl_access", acl.constData(),
                                   size_t(acl.size()), 0) == 0;
    const mode_t mode = modeBits(path);

    CInjectInSWF rewriter;
    QVERIFY2(rewriter.Save(path), qPrintable(rewriter.LastError()));
    QCOMPARE(readFile(path), rewritten().longTag(1).longTag(0).bytes());
    struct stat status {};
    QCOMPARE(::stat(name.constData(), &status), 0);
    if (asRoot) {
        QCOMPARE(status.st_uid, uid_t(1234));
        QCOMPARE(status.st_gid, gid_t(5678));
    }
    QCOMPARE(status.st_mode & 07777, mode);
    QByteArray value(64, '\0');
    const ssize_t size = ::getxattr(name.constData(), "user.sonarell.note", value.data(), size_t(value.size()));
    QCOMPARE(value.left(int(size)), note);
    if (hasAcl) {
        QByteArray copied(acl.size() + 16, '\0');
        const ssize_t aclSize =
                ::getxattr(name.constData(), "system.posix_acl_access", copied.data(), size_t(copied.size()));
        QCOMPARE(copied.left(int(aclSize)), acl);
    }
#else
    QSKIP("extended attributes are tested on Linux");
#endif
}

void TestRewriter::hardLinksKeepOldContents_data()
{
    QTest::addColumn<int>("others");
    QTest::addColumn<QString>("note");
    QTest::newRow("one other name") << 1 << QStringLiteral("the file had 1 other hard link; it keeps the old contents");
    QTest::newRow("two other names")
            << 2 << QStringLiteral("the file had 2 other hard links; they keep the old contents");
}

// The repaired file is a new file under the name that was saved; other names
// of the old file keep its old bytes, and the caller is told.
void TestRewriter::hardLinksKeepOldContents()
{
#ifdef Q_OS_UNIX
    QFETCH(int, others);
    QFETCH(QString, note);
    const QString folder = freshFolder();
    const QString path = inFolder(folder, "movie.swf");
    const QByteArray input = SwfBuilder().tag(9, "abc").end().bytes();
    QVERIFY(writeFile(path, input));
    QStringList links;
    for (int i = 0; i < others; ++i) {
        links << QDir(folder).filePath(QStringLiteral("link%1.swf").arg(i));
        QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(links.last()).constData()), 0);
    }

    CInjectInSWF rewriter;
    QVERIFY2(rewriter.Save(path), qPrintable(rewriter.LastError()));
    QCOMPARE(rewriter.ReplaceNote(), note);
    QCOMPARE(readFile(path), rewritten().longTag(9, "abc").longTag(0).bytes());
    for (const QString &link : std::as_const(links))
        QCOMPARE(readFile(link), input);

    // Now a file of its own: nothing to say.
    CInjectInSWF again;
    QVERIFY(again.Save(path));
    QVERIFY(again.ReplaceNote().isEmpty());
#else
    QSKIP("hard links are a Unix matter here");
#endif
}

void TestRewriter::beforeReplaceHook_data()
{
    QTest::addColumn<bool>("agree");
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("agrees, in place") << true << true;
    QTest::newRow("refuses, in place") << false << true;
    QTest::newRow("refuses, over another file") << false << false;
}

// The hook sees the finished copy beside the destination; refusing keeps the
// destination and removes the copy.
void TestRewriter::beforeReplaceHook()
{
    QFETCH(bool, agree);
    QFETCH(bool, inPlace);
    const QString folder = freshFolder();
    const QString path = inFolder(folder, "movie.swf");
    const QString destination = inPlace ? path : inFolder(folder, "other.swf");
    const QByteArray input = SwfBuilder().tag(9, "abc").tag(6, pattern(2 * 1024 * 1024 + 5)).end().bytes();
    const QByteArray expected =
            rewritten().longTag(9, "abc").longTag(6, pattern(2 * 1024 * 1024 + 5)).longTag(0).bytes();
    const QByteArray otherBytes = SwfBuilder().showFrame().end().bytes();
    QVERIFY(writeFile(path, input));
    if (!inPlace)
        QVERIFY(writeFile(destination, otherBytes));
    const QStringList before = entries(folder);

    CGatekeeper rewriter(agree, folder);
    QCOMPARE(rewriter.SaveAs(path, destination), agree);
    QCOMPARE(rewriter.calls, 1);
    QCOMPARE(rewriter.copyAtHook, expected);
    QCOMPARE(entries(folder), before);
    if (agree) {
        QCOMPARE(readFile(destination), expected);
    } else {
        QCOMPARE(rewriter.LastError(), QStringLiteral("the file changed while it was being rewritten"));
        QCOMPARE(readFile(destination), inPlace ? input : otherBytes);
    }
    QCOMPARE(readFile(path), agree && inPlace ? expected : input);
}

// One opening of the file serves the rewrite; a missing input is refused
// before anything is created.
void TestRewriter::saveFromOpenedInput()
{
    const QString folder = freshFolder();
    const QString path = inFolder(folder, "movie.swf");
    QVERIFY(writeFile(path, SwfBuilder().version(7).tag(9, "abc").showFrame().end().compressed()));

    bool compressed = false;
    std::unique_ptr<ISWFIterator> input = OpenSWFSource(path, Compressed::Inflate, &compressed, Loading::FromDisk);
    QVERIFY(input);
    QVERIFY(compressed);
    CInjectInSWF rewriter;
    QVERIFY2(rewriter.SaveFrom(std::move(input), path), qPrintable(rewriter.LastError()));
    QCOMPARE(readFile(path), SwfBuilder().version(7).rect(31, 0, 16000, 0, 12000).longTag(9, "abc").longTag(1)
                                     .longTag(0).bytes());

    CInjectInSWF nothing;
    QVERIFY(!nothing.SaveFrom(nullptr, inFolder(folder, "new.swf")));
    QVERIFY(!nothing.LastError().isEmpty());
    QCOMPARE(entries(folder), QStringList(QStringLiteral("movie.swf")));
}

namespace {
const char InjectedFileVariable[] = "SONARELL_INJECTED_SAVE";
const char InjectedResultVariable[] = "SONARELL_INJECTED_RESULT";
}

void TestRewriter::injectedFailures_data()
{
    QTest::addColumn<QString>("syscall");
    QTest::addColumn<bool>("mustFail");
    QTest::addColumn<bool>("onFileOnly"); // only calls that name the file or use it open

    // Calls whose failure must end the save with the file untouched.
    QTest::newRow("pwrite64") << QStringLiteral("pwrite64") << true << false;
    QTest::newRow("fdatasync") << QStringLiteral("fdatasync") << true << false;
    QTest::newRow("rename") << QStringLiteral("rename") << true << false;
    QTest::newRow("fchmod") << QStringLiteral("fchmod") << true << false;
    QTest::newRow("fchown") << QStringLiteral("fchown") << true << false;
    QTest::newRow("listxattr") << QStringLiteral("listxattr") << true << false;
    QTest::newRow("fsetxattr") << QStringLiteral("fsetxattr") << true << false;
    // Status and size queries on the file: the save may do without them,
    // but may never take a failed one for an answer. (Failing them for every
    // file would stop the program from loading.)
    QTest::newRow("statx") << QStringLiteral("statx") << false << true;
    QTest::newRow("newfstatat") << QStringLiteral("newfstatat") << false << true;
    QTest::newRow("fstat") << QStringLiteral("fstat") << false << true;
    QTest::newRow("lseek") << QStringLiteral("lseek") << false << true;
}

// The save runs in a child process under strace, which makes every call of
// one system call fail with EIO. The file is then either the complete
// rewrite, reported as success, or its old bytes, reported as failure, and
// no temporary file is left.
void TestRewriter::injectedFailures()
{
#ifdef Q_OS_LINUX
    QFETCH(QString, syscall);
    QFETCH(bool, mustFail);
    QFETCH(bool, onFileOnly);
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        QSKIP("needs strace to inject failures");
    const QString folder = freshFolder();
    const QString path = inFolder(folder, "movie.swf");
    const QByteArray input = SwfBuilder().tag(9, "abc").tag(6, pattern(3 * 1024 * 1024)).showFrame().end().bytes();
    const QByteArray expected =
            rewritten().longTag(9, "abc").longTag(6, pattern(3 * 1024 * 1024)).longTag(1).longTag(0).bytes();
    QVERIFY(writeFile(path, input));
    // Gives the save attributes to copy.
    ::setxattr(QFile::encodeName(path).constData(), "user.sonarell.note", "x", 1, 0);

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Not in the file's folder, whose entries are checked.
    const QString resultPath = inFolder(freshFolder(), "result");
    environment.insert(QString::fromLatin1(InjectedFileVariable), path);
    environment.insert(QString::fromLatin1(InjectedResultVariable), resultPath);
    child.setProcessEnvironment(environment);
    QStringList arguments { QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                            QStringLiteral("-e"), QStringLiteral("inject=%1:error=EIO").arg(syscall) };
    if (onFileOnly)
        arguments << QStringLiteral("-P") << path;
    arguments << QCoreApplication::applicationFilePath() << QStringLiteral("injectedFailureChild");
    child.start(strace, arguments);
    QVERIFY(child.waitForFinished(60000));
    const QByteArray output = child.readAllStandardOutput() + child.readAllStandardError();
    const QString result = QString::fromLatin1(readFile(resultPath));
    QVERIFY2(!result.isEmpty(), output.constData());

    if (result == QLatin1String("true"))
        QCOMPARE(readFile(path), expected);
    else
        QCOMPARE(readFile(path), input);
    if (mustFail)
        QVERIFY2(result != QLatin1String("true"), qPrintable(result));
    QCOMPARE(entries(folder), QStringList(QStringLiteral("movie.swf")));
#else
    QSKIP("failures are injected with Linux strace");
#endif
}

void TestRewriter::injectedFailureChild()
{
    const QString path = qEnvironmentVariable(InjectedFileVariable);
    if (path.isEmpty())
        QSKIP("runs only as the child of injectedFailures");
    CInjectInSWF rewriter;
    const QString result = outcome([&] { return rewriter.Save(path); });
    QVERIFY(writeFile(qEnvironmentVariable(InjectedResultVariable), result.toLatin1()));
}

QTEST_GUILESS_MAIN(TestRewriter)
#include "tst_rewriter.moc"
