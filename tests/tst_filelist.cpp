#include "repair/fixresult.h"
#include "app/overwritebox.h"
#include "support/scriptedoverwrite.h"
#include "support/recordings.h"
#include "app/sonarell.h"
#include "support/swfbuilder.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QTreeWidget>
#include <QUrl>

#include <functional>
#include <optional>

namespace {

// What a modal box showed before the test closed it.
struct SeenBox
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QMessageBox::StandardButton> buttons;
};

// Runs action; whenever a modal message box appears meanwhile, records it
// and closes it with close (by default its first button).
QList<SeenBox> closingMessageBoxes(const std::function<void()> &action,
                                   const std::function<void(QMessageBox *)> &close = {})
{
    QList<SeenBox> seen;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        SeenBox entry { box->windowTitle(), box->text(), box->icon(), {} };
        for (QAbstractButton *button : box->buttons())
            entry.buttons << box->standardButton(button);
        seen << entry;
        if (close)
            close(box);
        else
            box->buttons().constFirst()->click();
    });
    poll.start();
    action();
    return seen;
}

QStringList rowTexts(const Sonarell &window, int column)
{
    const auto *list = window.findChild<QTreeWidget *>(QStringLiteral("listFiles"));
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        texts << list->topLevelItem(i)->text(column);
    return texts;
}

QMimeData *urlsOf(const QStringList &paths)
{
    auto *data = new QMimeData;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

// Sends a drag-enter and a drop of data to the window, as a drag from a file
// manager does; returns whether both were accepted.
// Marks every text looked up in the given translation context, so a test can
// tell a translated text from one set directly.
class MarkingTranslator : public QTranslator
{
public:
    explicit MarkingTranslator(const char *context)
        : m_context(context)
    {
    }
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        return qstrcmp(context, m_context) == 0 ? QStringLiteral("[%1]").arg(QString::fromUtf8(sourceText))
                                                : QString();
    }

private:
    const char *m_context;
};

bool drop(Sonarell &window, const QMimeData &data)
{
    const QPoint centre = window.rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &enter);
    QDropEvent dropped(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &dropped);
    return enter.isAccepted() && dropped.isAccepted() && dropped.dropAction() == Qt::CopyAction;
}

} // namespace

class TestFileList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void drops_data();
    void drops();
    void dropOfPlainTextAddsNothing();
    void addThroughTheFileDialog();
    void sameFileListedTwice();
    void removeCurrentRow_data();
    void removeCurrentRow();
    void statusTexts_data();
    void statusTexts();

    void fixProcessesOnlyRepairableRows();
    void fixTwoRowsOfOneFile();
    void fixWithExistingBackup();
    void fixWithoutBackup();
    void fixOnAnEmptyList();
    void overwriteQuestionBox_data();
    void overwriteQuestionBox();
    void boxTextsAreTranslated();

private:
    QString path(const QString &relative) const { return QDir::toNativeSeparators(m_dir->filePath(relative)); }
    void make(const QString &relative, const QByteArray &bytes);
    QStringList relativeRows(const Sonarell &window) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::optional<ScriptedOverwrite> m_overwrite;
};

void TestFileList::initTestCase()
{
    installZlib();
}

void TestFileList::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_overwrite.emplace();
}

void TestFileList::cleanup()
{
    m_overwrite.reset();
}

void TestFileList::make(const QString &relative, const QByteArray &bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path(relative)).path()));
    QVERIFY(writeFile(path(relative), bytes));
}

QStringList TestFileList::relativeRows(const Sonarell &window) const
{
    QStringList rows;
    const QString prefix = QDir::toNativeSeparators(m_dir->path() + QLatin1Char('/'));
    for (const QString &row : rowTexts(window, 0))
        rows << (row.startsWith(prefix) ? QDir::fromNativeSeparators(row.mid(prefix.size())) : row);
    return rows;
}

void TestFileList::drops_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("statuses");

    QTest::newRow("files, in the order dropped")
            << QStringList { "b.swf", "a.swf", "notes.txt" } << QStringList() << QStringList()
            << QStringList { "b.swf", "notes.txt", "a.swf" } << QStringList { "b.swf", "notes.txt", "a.swf" }
            << QStringList { "Not fixed", "Not a SWF", "Not fixed" };
    QTest::newRow("folder tree, depth first, subfolder between the files around it")
            << QStringList { "tree/b.swf", "tree/A.SWF", "tree/c.swf", "tree/Ba/x.swf", "tree/Ba/deep/y.swf",
                             "tree/old.swf.bak", "tree/notes.txt" }
            << QStringList() << QStringList() << QStringList { "tree" }
            << QStringList { "tree/A.SWF", "tree/b.swf", "tree/Ba/deep/y.swf", "tree/Ba/x.swf", "tree/c.swf" }
            << QStringList { "Not fixed", "Not fixed", "Not fixed", "Not fixed", "Not fixed" };
    QTest::newRow("empty folder") << QStringList() << QStringList { "empty" } << QStringList()
                                  << QStringList { "empty" } << QStringList() << QStringList();
    QTest::newRow("folder link back to an ancestor")
            << QStringList { "top/a.swf", "top/sub/b.swf" } << QStringList() << QStringList { "top>top/sub/loop" }
            << QStringList { "top" } << QStringList { "top/a.swf", "top/sub/b.swf" }
            << QStringList { "Not fixed", "Not fixed" };
    QTest::newRow("missing file is listed with what its analysis says")
            << QStringList() << QStringList() << QStringList() << QStringList { "gone.swf" }
            << QStringList { "gone.swf" } << QStringList { "Not a Capturon video" };
}

void TestFileList::drops()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, folders);
    QFETCH(QStringList, links);
    QFETCH(QStringList, dropped);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, statuses);

    for (const QString &file : files)
        make(file, file.endsWith(QLatin1String(".txt")) ? QByteArray("notes") : recordingNeedingRepair());
    for (const QString &folder : folders)
        QVERIFY(QDir().mkpath(path(folder)));
    for (const QString &link : links) {
        const QStringList ends = link.split(QLatin1Char('>'));
        QVERIFY(QFile::link(path(ends.at(0)), path(ends.at(1))));
    }
    QStringList droppedPaths;
    for (const QString &relative : dropped)
        droppedPaths << path(relative);

    Sonarell window;

    window.setOverwriteQuestion(m_overwrite->question());
    const std::unique_ptr<QMimeData> data(urlsOf(droppedPaths));
    QVERIFY(drop(window, *data));

    QCOMPARE(relativeRows(window), rows);
    QCOMPARE(rowTexts(window, 1), statuses);
    QCOMPARE(window.files().size(), rows.size());
}

void TestFileList::dropOfPlainTextAddsNothing()
{
    Sonarell window;
    window.setOverwriteQuestion(m_overwrite->question());
    QMimeData text;
    text.setText(QStringLiteral("not a file"));
    QVERIFY(drop(window, text));

    QMimeData web;
    web.setUrls({ QUrl(QStringLiteral("https://example.org/video.swf")) });
    QVERIFY(drop(window, web));

    QVERIFY(window.files().isEmpty());
    QVERIFY(rowTexts(window, 0).isEmpty());
}

void TestFileList::addThroughTheFileDialog()
{
    make("picked.swf", recordingNeedingRepair());
    Sonarell window;
    window.setOverwriteQuestion(m_overwrite->question());
    QString caption;
    QStringList filters;
    bool cancel = true;
    QTimer poll;
    poll.setInterval(5);
    connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        caption = dialog->windowTitle();
        filters = dialog->nameFilters();
        if (cancel) {
            dialog->reject();
        } else {
            dialog->selectFile(path("picked.swf"));
            QMetaObject::invokeMethod(dialog, "accept");
        }
    });
    poll.start();

    window.add();
    QCOMPARE(caption, QStringLiteral("Pick Capturon video SWF with MP3 audio"));
    QCOMPARE(filters, QStringList { "SWF files (*.swf)" });
    QVERIFY(window.files().isEmpty());

    cancel = false;
    window.add();
    QCOMPARE(relativeRows(window), QStringList { "picked.swf" });
    QCOMPARE(rowTexts(window, 1), QStringList { "Not fixed" });
}

void TestFileList::sameFileListedTwice()
{
    make("demo.swf", recordingNeedingRepair());
    Sonarell window;
    window.setOverwriteQuestion(m_overwrite->question());
    window.addPath(path("demo.swf"));
    window.addPath(m_dir->path());
    QCOMPARE(relativeRows(window), QStringList({ "demo.swf", "demo.swf" }));

    auto *list = window.findChild<QTreeWidget *>(QStringLiteral("listFiles"));
    list->setCurrentItem(list->topLevelItem(0));
    window.remove();
    QCOMPARE(relativeRows(window), QStringList { "demo.swf" });
    QCOMPARE(rowTexts(window, 1), QStringList { "Not fixed" });
}

void TestFileList::removeCurrentRow_data()
{
    QTest::addColumn<int>("current");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("no current row") << -1 << QStringList { "1.swf", "2.swf", "3.swf", "4.swf", "5.swf" };
    QTest::newRow("row 2 of 5") << 1 << QStringList { "1.swf", "3.swf", "4.swf", "5.swf" };
    QTest::newRow("last row") << 4 << QStringList { "1.swf", "2.swf", "3.swf", "4.swf" };
}

void TestFileList::removeCurrentRow()
{
    QFETCH(int, current);
    QFETCH(QStringList, rows);

    Sonarell window;

    window.setOverwriteQuestion(m_overwrite->question());
    for (int i = 1; i <= 5; ++i) {
        make(QStringLiteral("%1.swf").arg(i), recordingNeedingRepair());
        window.addPath(path(QStringLiteral("%1.swf").arg(i)));
    }
    auto *list = window.findChild<QTreeWidget *>(QStringLiteral("listFiles"));
    QCOMPARE(list->currentItem(), nullptr);
    if (current >= 0)
        list->setCurrentItem(list->topLevelItem(current));

    window.remove();
    QCOMPARE(relativeRows(window), rows);
    QCOMPARE(window.files().size(), rows.size());
    QCOMPARE(list->currentItem(), nullptr);
}

void TestFileList::statusTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("repairable");

    const char *const texts[] = { "Unknown",   "Not a Capturon video", "No Audio found",
                                  "No MP3 data", "Not fixed",          "Fixed",
                                  "Not a SWF", "Could not back up",    "Fix failed" };
    // Fix Audio takes files not judged yet, files that need it, and files
    // whose backup or repair failed, which may succeed on another try.
    const bool repairable[] = { true, false, false, false, true, false, false, true, true };
    for (int code = 0; code <= 8; ++code)
        QTest::addRow("code %d", code) << code << QString::fromLatin1(texts[code]) << repairable[code];
    QTest::newRow("below the range") << -1 << QString() << false;
    QTest::newRow("above the range") << 9 << QString() << false;
}

void TestFileList::statusTexts()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(bool, repairable);
    QCOMPARE(statusText(FixResult(code)), text);
    QCOMPARE(isRepairable(FixResult(code)), repairable);
}

void TestFileList::fixProcessesOnlyRepairableRows()
{
    make("1-needs.swf", recordingNeedingRepair());
    make("2-text.swf", "not a video");
    make("3-new-recorder.swf", damagedRecording("05.0.1").end().bytes());
    make("4-silent.swf", SwfBuilder().recorderInfo("04.2.1").showFrame().end().bytes());
    make("5-zero-rate.swf", damagedRecording().frameRateRaw(0).end().bytes());
    make("6-notes.txt", "notes");
    Sonarell window;
    window.setOverwriteQuestion(m_overwrite->question());
    window.addPath(m_dir->path());
    window.addPath(path("6-notes.txt"));
    QCOMPARE(rowTexts(window, 1), QStringList({ "Not fixed", "Not a Capturon video", "Fixed", "No Audio found",
                                                "Not fixed", "Not a SWF" }));

    const QList<SeenBox> boxes = closingMessageBoxes([&] { window.fix(); });
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.at(0).title, QString());
    QCOMPARE(boxes.at(0).text, QStringLiteral("2 files processed."));
    QCOMPARE(boxes.at(0).icon, QMessageBox::Information);
    QCOMPARE(boxes.at(0).buttons, QList<QMessageBox::StandardButton> { QMessageBox::Ok });
    QCOMPARE(rowTexts(window, 1), QStringList({ "Fixed", "Not a Capturon video", "Fixed", "No Audio found",
                                                "Fix failed", "Not a SWF" }));

    // "Fixed" rows are never taken again; "Fix failed" is, and now meets the
    // backup its first try left, which the user chooses to keep.
    const QByteArray repaired = readFile(path("1-needs.swf"));
    const QList<SeenBox> again = closingMessageBoxes([&] { window.fix(); });
    QCOMPARE(again.at(0).text, QStringLiteral("1 files processed."));
    QCOMPARE(readFile(path("1-needs.swf")), repaired);
    QCOMPARE(m_overwrite->questions(), QStringList { path("5-zero-rate_bk.swf") });
    QCOMPARE(rowTexts(window, 1).at(4), QStringLiteral("Could not back up"));
}

void TestFileList::fixTwoRowsOfOneFile()
{
    make("demo.swf", recordingNeedingRepair());
    Sonarell window;
    window.setOverwriteQuestion(m_overwrite->question());
    window.addPath(path("demo.swf"));
    window.addPath(path("demo.swf"));

    const QList<SeenBox> boxes = closingMessageBoxes([&] { window.fix(); });
    QCOMPARE(boxes.at(0).text, QStringLiteral("2 files processed."));
    QCOMPARE(rowTexts(window, 1), QStringList({ "Fixed", "Fixed" }));
    QVERIFY(m_overwrite->questions().isEmpty());
    QCOMPARE(readFile(path("demo_bk.swf")), recordingNeedingRepair());
}

void TestFileList::fixWithExistingBackup()
{
    make("demo.swf", recordingNeedingRepair());
    make("demo_bk.swf", "older backup");
    Sonarell window;
    window.setOverwriteQuestion(m_overwrite->question());
    window.addPath(path("demo.swf"));

    closingMessageBoxes([&] { window.fix(); });
    QCOMPARE(m_overwrite->questions(), QStringList { path("demo_bk.swf") });
    QCOMPARE(rowTexts(window, 1), QStringList { "Could not back up" });
    QCOMPARE(readFile(path("demo.swf")), recordingNeedingRepair());

    m_overwrite->setAnswer(true);
    closingMessageBoxes([&] { window.fix(); });
    QCOMPARE(m_overwrite->questions().size(), 2);
    QCOMPARE(rowTexts(window, 1), QStringList { "Fixed" });
    QCOMPARE(readFile(path("demo_bk.swf")), recordingNeedingRepair());
}

void TestFileList::fixWithoutBackup()
{
    make("demo.swf", recordingNeedingRepair());
    Sonarell window;
    window.setOverwriteQuestion(m_overwrite->question());
    auto *createBackup = window.findChild<QCheckBox *>(QStringLiteral("createBackup"));
    QVERIFY(createBackup->isChecked());
    createBackup->setChecked(false);
    window.addPath(path("demo.swf"));

    closingMessageBoxes([&] { window.fix(); });
    QCOMPARE(rowTexts(window, 1), QStringList { "Fixed" });
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList { "demo.swf" });
}

void TestFileList::fixOnAnEmptyList()
{
    Sonarell window;
    window.setOverwriteQuestion(m_overwrite->question());
    const QList<SeenBox> boxes = closingMessageBoxes([&] { window.fix(); });
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.at(0).text, QStringLiteral("0 files processed."));
    QVERIFY(rowTexts(window, 0).isEmpty());
}

void TestFileList::overwriteQuestionBox_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("replace");

    QTest::newRow("yes") << int(QMessageBox::Yes) << true;
    QTest::newRow("no") << int(QMessageBox::No) << false;
    QTest::newRow("escape") << int(QMessageBox::Escape) << false;
}

void TestFileList::overwriteQuestionBox()
{
    QFETCH(int, answer);
    QFETCH(bool, replace);

    bool replaced = !replace;
    const QList<SeenBox> boxes = closingMessageBoxes(
            [&] { replaced = askOverwriteWithMessageBox(path("videos/Demo_bk.swf")); },
            [&](QMessageBox *box) {
                if (answer == QMessageBox::Escape)
                    QTest::keyClick(box, Qt::Key_Escape);
                else
                    box->button(QMessageBox::StandardButton(answer))->click();
            });
    QCOMPARE(replaced, replace);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.at(0).icon, QMessageBox::Warning);
    QCOMPARE(boxes.at(0).title, QStringLiteral("Warning"));
    QCOMPARE(boxes.at(0).text,
             QStringLiteral("The file \"Demo_bk.swf\" already exists, do you want to overwrite it?"));
    QCOMPARE(boxes.at(0).buttons, (QList<QMessageBox::StandardButton> { QMessageBox::Yes, QMessageBox::No }));
}

void TestFileList::boxTextsAreTranslated()
{
    MarkingTranslator generic("QObject");
    MarkingTranslator window("Sonarell");
    QCoreApplication::installTranslator(&generic);
    QCoreApplication::installTranslator(&window);
    auto uninstall = qScopeGuard([&] {
        QCoreApplication::removeTranslator(&generic);
        QCoreApplication::removeTranslator(&window);
    });

    Sonarell sonarell;
    const QList<SeenBox> count = closingMessageBoxes([&] { sonarell.fix(); });
    QCOMPARE(count.at(0).text, QStringLiteral("[0 files processed.]"));
    const QList<SeenBox> question = closingMessageBoxes([&] { askOverwriteWithMessageBox(path("a_bk.swf")); });
    QCOMPARE(question.at(0).title, QStringLiteral("[Warning]"));
    QCOMPARE(question.at(0).text,
             QStringLiteral("[The file \"a_bk.swf\" already exists, do you want to overwrite it?]"));
}

QTEST_MAIN(TestFileList)
#include "tst_filelist.moc"
