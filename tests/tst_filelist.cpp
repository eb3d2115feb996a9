// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/fixresult.h"
#include "app/overwritebox.h"
#include "support/scriptedoverwrite.h"
#include "support/recordings.h"
#include "app/driftplot.h"
#include "app/sonarell.h"
#include "app/statusnotes.h"
#include "repair/repairfile.h"
#include "app/workprogress.h"
#include "support/markingtranslator.h"
#include "support/swfbuilder.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QHeaderView>
#include <QMimeData>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QTreeWidget>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>

namespace {

// What a modal box showed before the test closed it.
struct SeenBox
{
    QString title;
    QString text;
    QString details; // the informative text under it
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Kept in the order the box gives them. A test that expects several buttons sorts the list
    // first, as overwriteQuestionBox() does, so that the order does not decide the comparison.
    QList<QMessageBox::StandardButton> buttons;
};

// Runs action; whenever a modal message box appears meanwhile, records it
// and closes it with close (by default its first button).
QList<SeenBox> closingMessageBoxes(const std::function<void()> &action,
                                   const std::function<void(QMessageBox *)> &close = {})
{
    QList<SeenBox> seen;
    // A modal box runs an event loop of its own inside action, so the code after the call that
    // opened it cannot reach it. A timer on the GUI thread still fires in that inner loop and can
    // read and click the box from there.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The cast gives null for any other modal widget, so a progress dialog or a file dialog
        // that is up meanwhile is neither recorded nor closed here.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        SeenBox entry { box->windowTitle(), box->text(), box->informativeText(), box->icon(), {} };
        for (QAbstractButton *button : box->buttons())
            entry.buttons << box->standardButton(button);
        // Stored before the box is closed. The click ends the box's event loop, and the code that
        // opened it then goes on and may destroy the box.
        seen << entry;
        if (close)
            close(box);
        else
            box->buttons().constFirst()->click();
    });
    poll.start();
    // The timer goes when this function returns, so action has to last until its last box has come
    // and gone. Callers therefore put untilIdle() inside action when a run may show a box during
    // its work or at its end.
    action();
    return seen;
}

// The window reads, repairs and restores on a thread of its own; this lets
// the events through until it is done, and its box closed.
bool untilIdle(const Sonarell &window)
{
    // Passes events while it waits, so queued results and timers of the window are handled here.
    // The 60 s outlast the 30 s after which a Gate gives up, so a run held by a gate nobody opens
    // still ends before this wait does. Reading files whole in the background is not covered:
    // tests that need its result wait for isReadingWhole() to turn false as well.
    return QTest::qWaitFor([&window] { return !window.isBusy(); }, 60000);
}

// Lists path and waits for the list to show it.
void listAndWait(Sonarell &window, const QString &path)
{
    // Starts the reading and returns before it is done, hence the wait below. A QVERIFY that fails
    // in a helper leaves the helper alone: the test is marked as failed, but its next lines still
    // run.
    window.addPath(path);
    QVERIFY(untilIdle(window));
}

// Runs Fix Audio to its end; returns the boxes it showed.
QList<SeenBox> runFix(Sonarell &window, const std::function<void(QMessageBox *)> &close = {})
{
    // fix() and the wait for its end are one action, so the question before the run, those during
    // it and the count box after it are all met by the same timer and come back in the order they
    // were shown.
    return closingMessageBoxes(
            [&] {
                window.fix();
                QVERIFY(untilIdle(window));
            },
            close);
}

// The texts of one column from top to bottom: column 0 is the file as the list writes it, column 1
// its status. The list must already be settled, since nothing here waits.
QStringList rowTexts(const Sonarell &window, int column)
{
    const auto *list = window.findChild<QTreeWidget *>(QStringLiteral("listFiles"));
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        texts << list->topLevelItem(i)->text(column);
    return texts;
}

// The caller owns the returned object. No QDrag takes it over in these tests, so they hold it in a
// unique_ptr or destroy it themselves.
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

bool drop(Sonarell &window, const QMimeData &data)
{
    // sendEvent() delivers at once, so the accepted flags can be read as soon as it returns. The
    // files are read after that on another thread, and callers still have to wait with
    // untilIdle().
    const QPoint centre = window.rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &enter);
    QDropEvent dropped(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &dropped);
    // The action has to stay Copy. With Move, the program the drag came from would be entitled to
    // delete its files after the drop.
    return enter.isAccepted() && dropped.isAccepted() && dropped.dropAction() == Qt::CopyAction;
}

// Holds a worker until the GUI thread lets it go. The wait ends by itself
// after a long while, so a test whose GUI side never opens it fails instead
// of hanging.
class Gate
{
public:
    void open()
    {
        // The flag changes under the lock that wait() holds while it tests it, so an opening
        // cannot slip in between the test and the sleep and be missed. A gate stays open: a wait()
        // that comes later passes straight through.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_opened.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate covers both a wake-up without cause and a gate opened before the wait
        // began. The result is not looked at: after 30 s the worker goes on as if the gate were
        // open, and the test notices by what it failed to see meanwhile.
        m_opened.wait_for(lock, std::chrono::seconds(30), [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    // Guarded by m_mutex, as the GUI thread writes it and a worker reads it.
    bool m_open = false;
};

// A per-file procedure in place of the real one: analysis finds every file
// in need of repair and a repair fixes it, without touching the file. When
// holding, the first file it gets keeps the run busy until gate opens.
class StandIn
{
public:
    explicit StandIn(bool holding)
        : m_holding(holding)
    {
    }

    // The returned procedure holds a pointer to this object, so the StandIn has to outlive each
    // run that uses it. prepareRun() takes its procedure out of the window again for that reason.
    FileProcedure procedure()
    {
        return [this](const QString &, const FixOptions &options) {
            // The increment comes first and is atomic, so exactly one call sees 0 even when
            // several jobs start together, and the count is already 1 while that call is held.
            // runHeld() relies on this to tell that a file is in hand.
            if (calls++ == 0 && m_holding)
                gate.wait();
            FixOutcome outcome;
            // Analysis answers NotFixed, which makes each file a candidate for Fix Audio; a repair
            // then answers Fixed and claims to have rewritten the file, which is what the count
            // box reports as repaired.
            outcome.result = options.mode == FixMode::Repair ? Fixed : NotFixed;
            outcome.rewritten = options.mode == FixMode::Repair;
            return outcome;
        };
    }

    Gate gate;
    // Raised on the worker threads and read on the GUI thread while the run goes on, hence atomic.
    std::atomic<int> calls { 0 };

private:
    const bool m_holding;
};

// Null when no progress dialog is shown, and also while another modal widget, such as a message
// box, stands in front of it, because only the active modal widget is looked at.
QProgressDialog *shownProgressDialog()
{
    auto *dialog = qobject_cast<QProgressDialog *>(QApplication::activeModalWidget());
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

// What a test saw of the window while a run was under way.
struct DuringRun
{
    // Stays false if the run ended without the GUI thread getting a turn while a file was held.
    // The other fields then keep their defaults and say nothing, so tests check this one first.
    bool seen = false;
    QString dialogText;
    bool dialogModalOverWindow = false;
    // Empty when no override cursor was set, which differs from an override with the plain arrow
    // shape.
    std::optional<Qt::CursorShape> cursor;
    QStringList enabledButtons;
};

// The names come back in the order of the list below, and the tests compare whole lists, so an
// expected list has to keep that order: add, remove, fix, createBackup. The lookup is for QWidget
// because createBackup is a check box and the others are push buttons.
QStringList enabledControls(const Sonarell &window)
{
    QStringList enabled;
    for (const char *name : { "add", "remove", "fix", "createBackup" }) {
        if (window.findChild<QWidget *>(QLatin1String(name))->isEnabled())
            enabled << QLatin1String(name);
    }
    return enabled;
}

} // namespace

// Drives the main window the way a user does, through drops, clicks, keys and boxes, and checks
// rows, texts and files on disk. Qt Test runs a private slot once for each row its _data slot
// adds, with init() and cleanup() around each row, so a row starts with an empty folder and fresh
// scripted answers. Work goes on off the GUI thread: a test starts it, waits with untilIdle(), and
// then compares.
class TestFileList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void progressBarEndsOnlyWithTheRun_data();
    void progressBarEndsOnlyWithTheRun();

    void drops_data();
    void drops();
    void dropOfPlainTextAddsNothing();
    void addThroughTheFileDialog_data();
    void addThroughTheFileDialog();
    void sameFileListedTwice();
    void namesThatReorderTextAreEscaped();
    void whatCouldNotBeReadIsSaid();
    void removeCurrentRow_data();
    void removeCurrentRow();
    void statusStaysInView_data();
    void statusStaysInView();
    void statusTexts_data();
    void statusTexts();

    void fixProcessesOnlyRepairableRows();
    void fixTwoRowsOfOneFile();
    void fixWithExistingBackup();
    void fixWithoutBackup();
    void fixOnAnEmptyList();
    void fixButtonSaysWhatItWillDo_data();
    void fixButtonSaysWhatItWillDo();
    void missingPathsAreNotListed();
    void unreadableFileIsNotOffered();
    void buttonsOnlyWhenTheyCanAct();
    void repairRefusalIsForeseen();
    void analyseAgainReadsTheFilesAsTheyAreNow();
    void changedFilesAreReadWhenTheWindowIsActivated();
    void sortByColumn_data();
    void sortByColumn();
    void countLine();
    void driftAfterARepair_data();
    void driftAfterARepair();
    void overwriteQuestionBox_data();
    void overwriteQuestionBox();
    void boxTextsAreTranslated();

    void progressText_data();
    void progressText();
    void progressWhileWorking_data();
    void progressWhileWorking();
    void cancelStopsAfterTheFileInHand_data();
    void cancelStopsAfterTheFileInHand();
    void busyWindowRefusesChanges_data();
    void busyWindowRefusesChanges();

    void reasonsInToolTipAndDetails_data();
    void reasonsInToolTipAndDetails();
    void driftOfTheCurrentRow();
    void runThatBreaksSaysSo();
    void summaryCountsTheRun_data();
    void summaryCountsTheRun();
    void jobsGiveTheSameList();
    void answersToAll_data();
    void answersToAll();
    void questionComesUpInFront_data();
    void questionComesUpInFront();
    void restoreOriginal_data();
    void restoreOriginal();
    void removeManySelectedRows_data();
    void removeManySelectedRows();
    void closingAfterARepairAsks_data();
    void closingAfterARepairAsks();
    void contextMenu_data();
    void contextMenu();
    void openWithoutAProgramSaysSo();

private:
    // Turns a name written with slashes into the full path with the system's own separators, the
    // form in which the window shows paths and the tests expect them in texts. The name has to be
    // relative, as QTemporaryDir::filePath() requires.
    QString path(const QString &relative) const { return QDir::toNativeSeparators(m_dir->filePath(relative)); }
    void make(const QString &relative, const QByteArray &bytes);
    QStringList relativeRows(const Sonarell &window) const;
    // Three recordings in "videos"; for a repair run they are listed first.
    void prepareRun(Sonarell &window, const QString &work);
    // Starts work ("repair" or "drop" of "videos") with held's procedure;
    // once the run is under way (and its dialog up, when waitForDialog),
    // calls duringRun on the GUI thread, then lets the run go on. Returns
    // what was seen meanwhile; boxes gets the message boxes of the run.
    DuringRun runHeld(Sonarell &window, const QString &work, StandIn &held, bool waitForDialog,
                      const std::function<void(QProgressDialog *)> &duringRun, QList<SeenBox> &boxes);

    // Replaced by init() before each test row. Destroying the old QTemporaryDir deletes its folder
    // with the files in it, so no row finds what another left.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Answers the backup question without a box and keeps the paths it was asked about. Until
    // setAnswer(true) it declines, which fixWithExistingBackup() relies on for its first run.
    std::optional<ScriptedOverwrite> m_overwrite;
};

void TestFileList::initTestCase()
{
    installZlib();
}

void TestFileList::init()
{
    // The new folder exists before the old one is deleted. If the check below fails, Qt Test skips
    // the test function for this row instead of letting it write to a folder that is not there.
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
    // Creates the folders on the way to the file, so a name such as "tree/Ba/deep/y.swf" needs no
    // preparation. mkpath() also succeeds when the folder is already there.
    QVERIFY(QDir().mkpath(QFileInfo(path(relative)).path()));
    QVERIFY(writeFile(path(relative), bytes));
}

QStringList TestFileList::relativeRows(const Sonarell &window) const
{
    QStringList rows;
    // A row under the test's folder loses that prefix and gets plain slashes, so expected rows
    // read the same on all systems, for example "videos/1.swf". A row from anywhere else is left
    // whole and shows up as a difference.
    const QString prefix = QDir::toNativeSeparators(m_dir->path() + QLatin1Char('/'));
    for (const QString &row : rowTexts(window, 0))
        rows << (row.startsWith(prefix) ? QDir::fromNativeSeparators(row.mid(prefix.size())) : row);
    return rows;
}

void TestFileList::drops_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("folders");
    // Each entry names an existing target and the link to make, joined by '>', both relative to
    // the test's folder.
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("statuses");

    QTest::newRow("files, in the order dropped")
            << QStringList { "b.swf", "a.swf", "notes.txt" } << QStringList() << QStringList()
            << QStringList { "b.swf", "notes.txt", "a.swf" } << QStringList { "b.swf", "notes.txt", "a.swf" }
            << QStringList { "Not fixed", "Not a SWF", "Not fixed" };
    // Names are ordered without regard to case, files and folders together: A.SWF, b.swf, Ba,
    // c.swf, and inside Ba the folder deep before x.swf. The walk leaves out old.swf.bak and
    // notes.txt, although the row above shows that a text file dropped by itself is listed.
    QTest::newRow("folder tree, depth first, subfolder between the files around it")
            << QStringList { "tree/b.swf", "tree/A.SWF", "tree/c.swf", "tree/Ba/x.swf", "tree/Ba/deep/y.swf",
                             "tree/old.swf.bak", "tree/notes.txt" }
            << QStringList() << QStringList() << QStringList { "tree" }
            << QStringList { "tree/A.SWF", "tree/b.swf", "tree/Ba/deep/y.swf", "tree/Ba/x.swf", "tree/c.swf" }
            << QStringList { "Not fixed", "Not fixed", "Not fixed", "Not fixed", "Not fixed" };
    QTest::newRow("empty folder") << QStringList() << QStringList { "empty" } << QStringList()
                                  << QStringList { "empty" } << QStringList() << QStringList();
    // The link leads from top/sub back to top. If the walk followed it, a.swf would come up again
    // as top/sub/loop/a.swf, and so on down the same circle.
    QTest::newRow("folder link back to an ancestor")
            << QStringList { "top/a.swf", "top/sub/b.swf" } << QStringList() << QStringList { "top>top/sub/loop" }
            << QStringList { "top" } << QStringList { "top/a.swf", "top/sub/b.swf" }
            << QStringList { "Not fixed", "Not fixed" };
    // A second run must not take the copies a first one kept for
    // recordings: a backup beside its original is left out of a folder, yet
    // a backup dropped by itself is the user's choice and is listed.
    QTest::newRow("folder with backups beside their originals")
            << QStringList { "talks/intro.swf", "talks/intro_bk.swf", "talks/Outro.SWF", "talks/Outro_bk.swf",
                             "talks/lonely_bk.swf" }
            << QStringList() << QStringList() << QStringList { "talks" }
            << QStringList { "talks/intro.swf", "talks/lonely_bk.swf", "talks/Outro.SWF" }
            << QStringList { "Not fixed", "Not fixed", "Not fixed" };
    QTest::newRow("a backup dropped by itself")
            << QStringList { "talks/intro.swf", "talks/intro_bk.swf" } << QStringList() << QStringList()
            << QStringList { "talks/intro_bk.swf" } << QStringList { "talks/intro_bk.swf" }
            << QStringList { "Not fixed" };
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
    // Links are made last: their targets and the folders that hold them come from the two loops
    // above.
    for (const QString &link : links) {
        const QStringList ends = link.split(QLatin1Char('>'));
        QVERIFY(QFile::link(path(ends.at(0)), path(ends.at(1))));
    }
    QStringList droppedPaths;
    for (const QString &relative : dropped)
        droppedPaths << path(relative);

    Sonarell window;

    // The scripted question takes the place of the window's own message box. That box would wait
    // for a click that nothing in this test gives, so a question that should not come would stall
    // the test instead of failing it.
    window.setOverwriteQuestion(m_overwrite->question());
    const std::unique_ptr<QMimeData> data(urlsOf(droppedPaths));
    QVERIFY(drop(window, *data));
    QVERIFY(untilIdle(window));

    QCOMPARE(relativeRows(window), rows);
    QCOMPARE(rowTexts(window, 1), statuses);
    // The rows shown and the entries the window works on are kept side by side, so both are
    // checked: a drop that filled only one of them would pass the comparisons above.
    QCOMPARE(window.files().size(), rows.size());
}

void TestFileList::dropOfPlainTextAddsNothing()
{
    Sonarell window;
    window.setOverwriteQuestion(m_overwrite->question());
    QMimeData text;
    text.setText(QStringLiteral("not a file"));
    // The window accepts the drop even though nothing in it names a local file; what counts is
    // that no row comes of it. The same holds for the web address below, which is a URL but no
    // file on this machine.
    QVERIFY(drop(window, text));

    QMimeData web;
    web.setUrls({ QUrl(QStringLiteral("https://example.org/video.swf")) });
    QVERIFY(drop(window, web));

    QVERIFY(window.files().isEmpty());
    QVERIFY(rowTexts(window, 0).isEmpty());
}

void TestFileList::addThroughTheFileDialog_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("picked"); // what is typed in the dialog; empty: Cancel
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QStringList>("filters");
    QTest::addColumn<QStringList>("rows");

    const QString files = "Pick Capturon video SWF with MP3 audio";
    const QStringList swf { "SWF files (*.swf)" };
    QTest::newRow("Add..., cancelled") << "add" << QString() << files << swf << QStringList();
    QTest::newRow("Add..., one file") << "add" << "picked.swf" << files << swf << QStringList { "picked.swf" };
    // Several files are typed as quoted names separated by a space, the form the file dialog
    // itself uses for more than one. The rows follow that order and not the alphabet.
    QTest::newRow("Add..., several files, in the order picked")
            << "add" << "\"second.swf\" \"picked.swf\"" << files << swf
            << QStringList { "second.swf", "picked.swf" };
    // The folder holds a_bk.swf too, which is left out because its original a.swf lies beside it.
    // The expected filters are empty because the test does not record any for a dialog that picks
    // folders.
    QTest::newRow("Add Folder..., as a drop of it") << "addFolder" << "videos" << "Pick a folder of Capturon videos"
                                                    << QStringList() << QStringList { "videos/a.swf", "videos/b.swf" };
}

void TestFileList::addThroughTheFileDialog()
{
    QFETCH(QString, button);
    QFETCH(QString, picked);
    QFETCH(QString, caption);
    QFETCH(QStringList, filters);
    QFETCH(QStringList, rows);

    for (const char *name : { "picked.swf", "second.swf", "videos/a.swf", "videos/b.swf", "videos/a_bk.swf" })
        make(QLatin1String(name), recordingNeedingRepair());
    Sonarell window;
    QString shownCaption;
    QStringList shownFilters;
    QTimer poll;
    poll.setInterval(5);
    connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        shownCaption = dialog->windowTitle();
        if (dialog->fileMode() != QFileDialog::Directory)
            shownFilters = dialog->nameFilters();
        if (picked.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->setDirectory(m_dir->path());
        // selectFile leaves a file-name field that has the focus alone, and
        // the dialog gives it the focus a moment after it shows: on a busy
        // machine this poll would then accept an empty field for ever.
        if (QWidget *focused = dialog->focusWidget())
            focused->clearFocus();
        dialog->selectFile(picked);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    poll.start();

    QTest::mouseClick(window.findChild<QPushButton *>(button), Qt::LeftButton);
    QVERIFY(untilIdle(window));
    QCOMPARE(shownCaption, caption);
    QCOMPARE(shownFilters, filters);
    QCOMPARE(relativeRows(window), rows);
}

// A file is listed once, under the name it came by first, however it comes
// again: by the dialog, in its folder, under another spelling or a link.
void TestFileList::sameFileListedTwice()
{
    make("demo.swf", recordingNeedingRepair());
    make("other.swf", recordingNeedingRepair());
#ifdef Q_OS_WIN
    // There QFile::link makes a shell shortcut, a file of its own; the name
    // the file system itself also takes for the file is another case.
    const QString otherName = QStringLiteral("DEMO.SWF");
#else
    const QString otherName = QStringLiteral("link.swf");
    QVERIFY(QFile::link(path("demo.swf"), path(otherName)));
#endif
    Sonarell window;
    window.setOverwriteQuestion(m_overwrite->question());
    listAndWait(window, path("demo.swf"));
    listAndWait(window, m_dir->path());
    listAndWait(window, m_dir->path() + QStringLiteral("/./demo.swf"));
    listAndWait(window, path(otherName));
    window.addPaths({ path("other.swf"), path("other.swf") });
    QVERIFY(untilIdle(window));
    QCOMPARE(relativeRows(window), QStringList({ "demo.swf", "other.swf" }));
    QCOMPARE(window.findChild<QPushButton *>(QStringLiteral("fix"))->text().remove(QLatin1Char('&')),
             QStringLiteral("Fix Audio (2 files)"));

    // Once its row is gone, the file may be listed again.
    auto *list = window.findChild<QTreeWidget *>(QStringLiteral("listFiles"));
    list->setCurrentItem(list->topLevelItem(0));
    window.remove();
    QCOMPARE(relativeRows(window), QStringList { "other.swf" });
    listAndWait(window, path(otherName));
    QCOMPARE(relativeRows(window), QStringList({ "other.swf", otherName }));
    QCOMPARE(rowTexts(window, 1), QStringList({ "Not fixed", "Not fixed" }));
}

// A name with a right-to-left override would show as another name ("talk"
// and the override and "gpj.swf" reads "talkfws.jpg"); the list writes it
// as the command line does.
void TestFileList::namesThatReorderTextAreEscaped()
{
    make(QString::fromUtf8("talk\u202Egpj.swf"), recordingNeedingRepair());
    Sonarell window;
    listAndWait(window, m_dir->path());

    const QString shown = QDir::toNativeSeparators(m_dir->path()) + QDir::separator() + "talk\\u202egpj.swf";
    const auto *list = window.findChild<QTreeWidget *>(QStringLiteral("listFiles"));
    QCOMPARE(list->topLevelItemCount(), 1);
    QCOMPARE(list->topLevelItem(0)->text(0), shown);
    QCOMPARE(list->topLevelItem(0)->toolTip(0), shown);
    QCOMPARE(rowTexts(window, 1), QStringList { "Not fixed" });
}

// An entry the walk cannot hand on is not left out in silence: a folder
// that seems to hold no recordings may only be closed to the user. (A name
// the system cannot decode stands for every such entry here: the tests run
// as root, for whom no folder is closed.)
void TestFileList::whatCouldNotBeReadIsSaid()
{
#ifndef Q_OS_UNIX
    QSKIP("file names that are not valid text need a POSIX file system");
#else
    make("talks/a.swf", recordingNeedingRepair());
    // The byte 0xff never occurs in valid UTF-8, so no QString can stand for this name. It is put
    // together as bytes and opened with the C library for that reason.
    const QByteArray raw = QFile::encodeName(path("talks")) + "/\xff" "name.swf";
    std::FILE *file = std::fopen(raw.constData(), "wb");
    QVERIFY(file);
    QCOMPARE(std::fclose(file), 0);
    // Runs on each way out of the function, also when a check below fails and returns early, and
    // deletes the file by its raw bytes.
    const auto removeRaw = qScopeGuard([&] { std::remove(raw.constData()); });

    Sonarell window;
    const QList<SeenBox> boxes = closingMessageBoxes([&] { listAndWait(window, path("talks")); });
    QCOMPARE(relativeRows(window), QStringList { "talks/a.swf" });
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.at(0).icon, QMessageBox::Warning);
    QCOMPARE(boxes.at(0).text, QStringLiteral("Not everything added could be read."));
    // The undecodable byte is written as \xff in text. What follows the colon is the reason, whose
    // wording is not fixed here, so the test asks only that there is one.
    const QString where = path("talks") + QDir::separator() + QStringLiteral("\\xffname.swf: ");
    QVERIFY2(boxes.at(0).details.startsWith(where) && boxes.at(0).details.size() > where.size(),
             qPrintable(boxes.at(0).details));
#endif
}

void TestFileList::removeCurrentRow_data()
{
    QTest::addColumn<int>("current");
    QTest::addColumn<QString>("by");
    QTest::addColumn<int>("times");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("currentAfter");

    const QStringList all { "1.swf", "2.swf", "3.swf", "4.swf", "5.swf" };
    QTest::newRow("no current row") << -1 << "slot" << 1 << all << -1;
    QTest::newRow("no current row, Delete key") << -1 << "Delete key" << 1 << all << -1;
    QTest::newRow("row 2 of 5: the next row takes its place")
            << 1 << "slot" << 1 << QStringList { "1.swf", "3.swf", "4.swf", "5.swf" } << 1;
    QTest::newRow("row 2 of 5, Remove button")
            << 1 << "Remove button" << 1 << QStringList { "1.swf", "3.swf", "4.swf", "5.swf" } << 1;
    // Rows count from 0. The first Delete takes 2.swf, 3.swf moves up into row 1 and becomes
    // current, and the second Delete takes that one, leaving 1, 4 and 5 with 4.swf current.
    QTest::newRow("row 2 of 5, Delete key twice goes on down")
            << 1 << "Delete key" << 2 << QStringList { "1.swf", "4.swf", "5.swf" } << 1;
    // Row 4 has no successor, so the row above it, now the last at 3, becomes current. Without
    // this step a second Delete would find nothing to act on.
    QTest::newRow("last row: the new last row") << 4 << "slot" << 1
                                                << QStringList { "1.swf", "2.swf", "3.swf", "4.swf" } << 3;
    QTest::newRow("last row, Delete key") << 4 << "Delete key" << 1
                                          << QStringList { "1.swf", "2.swf", "3.swf", "4.swf" } << 3;
    QTest::newRow("every row by Delete key") << 0 << "Delete key" << 5 << QStringList() << -1;
}

void TestFileList::removeCurrentRow()
{
    QFETCH(int, current);
    QFETCH(QString, by);
    QFETCH(int, times);
    QFETCH(QStringList, rows);
    QFETCH(int, currentAfter);

    Sonarell window;
    window.setOverwriteQuestion(m_overwrite->question());
    for (int i = 1; i <= 5; ++i) {
        make(QStringLiteral("%1.swf").arg(i), recordingNeedingRepair());
        listAndWait(window, path(QStringLiteral("%1.swf").arg(i)));
    }
    // The Delete key reaches the list only in the active window.
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto *list = window.findChild<QTreeWidget *>(QStringLiteral("listFiles"));
    list->setFocus();
    // Giving the list the focus must not make a row current by itself. Otherwise the rows of the
    // table that start without a current row would lose 1.swf.
    QCOMPARE(list->currentItem(), nullptr);
    if (current >= 0)
        list->setCurrentItem(list->topLevelItem(current));

    for (int i = 0; i < times; ++i) {
        if (by == QLatin1String("Delete key"))
            QTest::keyClick(list, Qt::Key_Delete);
        else if (by == QLatin1String("Remove button"))
            QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("remove")), Qt::LeftButton);
        else
            window.remove();
    }
    QCOMPARE(relativeRows(window), rows);
    QCOMPARE(window.files().size(), rows.size());
    // The row of an invalid index is -1, so this also checks that nothing is current once the list
    // is empty.
    QCOMPARE(list->currentIndex().row(), currentAfter);
}

void TestFileList::statusStaysInView_data()
{
    QTest::addColumn<int>("pathLength");
    QTest::addColumn<bool>("narrowed");

    // Short, and still room for a name after the temporary folder, which on
    // Windows (C:\Users\…\AppData\Local\Temp\…) is over 50 characters.
    QTest::newRow("short path: both columns fit their contents") << 64 << false;
    QTest::newRow("150-character path: Filename gives way") << 150 << true;
}

void TestFileList::statusStaysInView()
{
    QFETCH(int, pathLength);
    QFETCH(bool, narrowed);

    // A file that is no recording has one of the longest status texts.
    const qsizetype folderLength = path(QStringLiteral("r")).size() - 1;
    QVERIFY(folderLength + 5 < pathLength);
    // Fills the name up so that folder, name and ending together have exactly pathLength
    // characters. With a folder part of 25 characters, separator included, and a length of 150,
    // that is 150 - 25 - 4 = 121 letters and ".swf". The check above makes sure there is room for
    // a name at all.
    const QString name = QString(pathLength - folderLength - 4, QLatin1Char('r')) + QStringLiteral(".swf");
    make(name, "not a recording");
    const QString file = path(name);
    QCOMPARE(file.size(), pathLength);

    Sonarell window;
    window.setOverwriteQuestion(m_overwrite->question());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    listAndWait(window, file);

    auto *list = window.findChild<QTreeWidget *>(QStringLiteral("listFiles"));
    // sizeHintForColumn() is public in QAbstractItemView but protected in QTreeView, so it is
    // called through the base class. The call is virtual and still gives the tree's own answer.
    const QAbstractItemView *view = list;
    QTreeWidgetItem *row = list->topLevelItem(0);
    QCOMPARE(row->text(0), file);
    QCOMPARE(row->toolTip(0), file);
    QCOMPARE(row->text(1), QStringLiteral("Not a Capturon video"));
    QCOMPARE(list->textElideMode(), Qt::ElideMiddle);

    // The column needs the wider of its cells and its header. It is in view when its left edge
    // plus that width ends inside the viewport; a scrolled or pushed-out column fails this. Both
    // lambdas measure anew on each call, as the widths change with the window.
    const auto statusFits = [&] {
        const int statusWidth = std::max(view->sizeHintForColumn(1), list->header()->sectionSizeHint(1));
        return list->header()->sectionViewportPosition(1) + statusWidth <= list->viewport()->width();
    };
    const auto pathWidth = [&] { return std::max(view->sizeHintForColumn(0), list->header()->sectionSizeHint(0)); };

    QVERIFY2(statusFits(), "Status is pushed out of view");
    if (narrowed)
        QVERIFY(list->columnWidth(0) < pathWidth());
    else
        QCOMPARE(list->columnWidth(0), pathWidth());

    // Wide enough for the whole path, the column shows it whole again; back
    // at the first width, it gives way again.
    const QSize first = window.size();
    // 1800 pixels leave room for the 150-character path. The resize takes effect on the columns
    // through events, so they are processed before measuring.
    window.resize(1800, first.height());
    QCoreApplication::processEvents();
    QVERIFY(statusFits());
    QCOMPARE(list->columnWidth(0), pathWidth());
    window.resize(first);
    QCoreApplication::processEvents();
    QVERIFY(statusFits());
    // For the short path both sides are false: it never had to give way, and returning to the
    // first width must not change that.
    QCOMPARE(list->columnWidth(0) < pathWidth(), narrowed);
}

void TestFileList::statusTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("repairable");

    // Both arrays are indexed by the number of the FixResult, so this table also pins the order of
    // the enum: 4 is "Not fixed", 5 is "Fixed". A new result needs an entry in each array and a
    // higher bound in the loop below.
    const char *const texts[] = { "Unknown",   "Not a Capturon video", "No Audio found",
                                  "No MP3 data", "Not fixed",          "Fixed",
                                  "Not a SWF", "Could not back up",    "Fix failed" };
    // Fix Audio takes files not judged yet, files that need it, and files
    // whose backup or repair failed, which may succeed on another try.
    const bool repairable[] = { true, false, false, false, true, false, false, true, true };
    for (int code = 0; code <= 8; ++code)
        QTest::addRow("code %d", code) << code << QString::fromLatin1(texts[code]) << repairable[code];
    // A number outside the enum gives an empty text and is not repairable, so a stray value cannot
    // send a file into a repair.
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
    // A frame rate of 0 gets past the analysis, which still says "Not fixed", but the repair
    // refuses the file. This makes the one row that fails during the run.
    make("5-zero-rate.swf", damagedRecording().frameRateRaw(0).end().bytes());
    make("6-notes.txt", "notes");
    Sonarell window;
    window.setOverwriteQuestion(m_overwrite->question());
    listAndWait(window, m_dir->path());
    // A folder leaves out files that do not end in .swf, so the text file is added by itself and
    // comes last in the list.
    listAndWait(window, path("6-notes.txt"));
    QCOMPARE(rowTexts(window, 1), QStringList({ "Not fixed", "Not a Capturon video", "Fixed", "No Audio found",
                                                "Not fixed", "Not a SWF" }));

    // Two of the six rows qualify, 1-needs.swf and 5-zero-rate.swf. The box counts the files
    // worked on, whether or not the repair succeeded, so it says 2 although one of them failed.
    const QList<SeenBox> boxes = runFix(window);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.at(0).title, QStringLiteral("Sonarell"));
    QCOMPARE(boxes.at(0).text, QStringLiteral("2 files processed."));
    QCOMPARE(boxes.at(0).icon, QMessageBox::Information);
    QCOMPARE(boxes.at(0).buttons, QList<QMessageBox::StandardButton> { QMessageBox::Ok });
    QCOMPARE(rowTexts(window, 1), QStringList({ "Fixed", "Not a Capturon video", "Fixed", "No Audio found",
                                                "Fix failed", "Not a SWF" }));

    // "Fixed" rows are never taken again; "Fix failed" is. Its repair was
    // refused before a backup was made, so the second try finds none to ask
    // about and is refused the same way.
    const QByteArray repaired = readFile(path("1-needs.swf"));
    // Of the two files of the first run only the failed one still qualifies, so the second run
    // counts 1. The bytes of 1-needs.swf are compared because its status would read "Fixed" even
    // if it had been repaired twice.
    const QList<SeenBox> again = runFix(window);
    QCOMPARE(again.at(0).text, QStringLiteral("1 file processed."));
    QCOMPARE(readFile(path("1-needs.swf")), repaired);
    QVERIFY(m_overwrite->questions().isEmpty());
    QVERIFY(!QFile::exists(path("5-zero-rate_bk.swf")));
    QCOMPARE(rowTexts(window, 1).at(4), QStringLiteral("Fix failed"));
}

void TestFileList::fixTwoRowsOfOneFile()
{
    make("demo.swf", recordingNeedingRepair());
    Sonarell window;
    window.setOverwriteQuestion(m_overwrite->question());
    listAndWait(window, path("demo.swf"));
    listAndWait(window, path("demo.swf"));

    // Added twice, listed once: repaired and counted once.
    const QList<SeenBox> boxes = runFix(window);
    QCOMPARE(boxes.at(0).text, QStringLiteral("1 file processed."));
    QCOMPARE(rowTexts(window, 1), QStringList({ "Fixed" }));
    // A second pass over the file would have found demo_bk.swf from the first and asked about it.
    // No question, and a backup with the unrepaired bytes, show that there was one pass.
    QVERIFY(m_overwrite->questions().isEmpty());
    QCOMPARE(readFile(path("demo_bk.swf")), recordingNeedingRepair());
}

void TestFileList::fixWithExistingBackup()
{
    make("demo.swf", recordingNeedingRepair());
    make("demo_bk.swf", "older backup");
    Sonarell window;
    window.setOverwriteQuestion(m_overwrite->question());
    listAndWait(window, path("demo.swf"));

    runFix(window);
    QCOMPARE(m_overwrite->questions(), QStringList { path("demo_bk.swf") });
    QCOMPARE(rowTexts(window, 1), QStringList { "Could not back up" });
    QCOMPARE(readFile(path("demo.swf")), recordingNeedingRepair());

    // "Could not back up" stays repairable, so a second run takes the same file and asks again.
    // This time the answer is yes: the older backup is replaced by the file as it is before the
    // repair, which the last line checks.
    m_overwrite->setAnswer(true);
    runFix(window);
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
    listAndWait(window, path("demo.swf"));

    // Two boxes come: the warning that there will be no backups, which needs Yes for the run to
    // start, and the count box, which has OK. Clicking the first button of each would leave the
    // answer to the order of the buttons.
    runFix(window, [](QMessageBox *box) {
        box->button(box->text().startsWith(QLatin1String("Repair ")) ? QMessageBox::Yes : QMessageBox::Ok)->click();
    });
    QCOMPARE(rowTexts(window, 1), QStringList { "Fixed" });
    // The folder must hold the recording and nothing else, neither a backup nor a file left over
    // from writing the repaired one.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList { "demo.swf" });
}

void TestFileList::fixOnAnEmptyList()
{
    Sonarell window;
    window.setOverwriteQuestion(m_overwrite->question());
    // fix() is called directly, since the button is off while no file needs repair. The call still
    // ends with the count box and does not pass in silence.
    const QList<SeenBox> boxes = runFix(window);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.at(0).text, QStringLiteral("0 files processed."));
    QVERIFY(rowTexts(window, 0).isEmpty());
}

void TestFileList::fixButtonSaysWhatItWillDo_data()
{
    QTest::addColumn<QStringList>("names"); // n: needs repair, f: fine
    QTest::addColumn<bool>("backup");
    // NoButton where no question is expected. Default is no button of the box either: it stands
    // for pressing Enter, which must have the same effect as Cancel.
    QTest::addColumn<QMessageBox::StandardButton>("answer"); // to the question without backups
    QTest::addColumn<QString>("buttonText");
    QTest::addColumn<QString>("question"); // empty: none is asked
    QTest::addColumn<int>("repaired");

    const QStringList three { "n1", "f", "n2", "n3" };
    QTest::newRow("with backups: no question") << three << true << QMessageBox::NoButton << "Fix Audio (3 files)"
                                               << QString() << 3;
    QTest::newRow("without backups: asked, cancelled")
            << three << false << QMessageBox::Cancel << "Fix Audio (3 files)"
            << "Repair 3 files without backups? They cannot be restored." << 0;
    QTest::newRow("without backups: asked, repaired")
            << three << false << QMessageBox::Yes << "Fix Audio (3 files)"
            << "Repair 3 files without backups? They cannot be restored." << 3;
    QTest::newRow("without backups: Enter cancels")
            << three << false << QMessageBox::Default << "Fix Audio (3 files)"
            << "Repair 3 files without backups? They cannot be restored." << 0;
    QTest::newRow("one file") << QStringList { "n1", "f" } << false << QMessageBox::Yes << "Fix Audio (1 file)"
                              << "Repair 1 file without a backup? It cannot be restored." << 1;
    QTest::newRow("nothing to do") << QStringList { "f" } << false << QMessageBox::NoButton << "Fix Audio"
                                   << QString() << 0;
}

// The button counts every listed file that needs repair, whatever is
// selected; without backups the run starts only once the user says so.
void TestFileList::fixButtonSaysWhatItWillDo()
{
    QFETCH(QStringList, names);
    QFETCH(bool, backup);
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(QString, buttonText);
    QFETCH(QString, question);
    QFETCH(int, repaired);

    for (const QString &name : names) {
        make(name + QStringLiteral(".swf"),
             name == QLatin1String("f") ? SwfBuilder().recorderInfo("05.0.1").showFrame().end().bytes()
                                        : recordingNeedingRepair());
    }
    Sonarell window;
    window.setOverwriteQuestion(m_overwrite->question());
    window.findChild<QCheckBox *>(QStringLiteral("createBackup"))->setChecked(backup);
    listAndWait(window, m_dir->path());
    auto *list = window.findChild<QTreeWidget *>(QStringLiteral("listFiles"));
    // The first row is f.swf, which needs no repair. The button must still offer n1 to n3 and must
    // not narrow its count to the row chosen here.
    list->setCurrentItem(list->topLevelItem(0));
    auto *fix = window.findChild<QPushButton *>(QStringLiteral("fix"));
    QCOMPARE(fix->text().remove(QLatin1Char('&')), buttonText);
    QCOMPARE(fix->isEnabled(), buttonText != QLatin1String("Fix Audio"));

    // The question before the run is told from the count box by its first word. Any box but the
    // question is closed by its first button.
    const QList<SeenBox> boxes = runFix(window, [&](QMessageBox *box) {
        if (box->text().startsWith(QLatin1String("Repair ")) && answer == QMessageBox::Default)
            QTest::keyClick(box, Qt::Key_Return);
        else if (box->text().startsWith(QLatin1String("Repair ")))
            box->button(answer)->click();
        else
            box->buttons().constFirst()->click();
    });
    QStringList asked;
    for (const SeenBox &box : boxes) {
        if (box.text.startsWith(QLatin1String("Repair ")))
            asked << box.text;
    }
    QCOMPARE(asked, question.isEmpty() ? QStringList() : QStringList { question });
    // Counts the files the outcome marks as rewritten, each adding 0 or 1. A cancelled question
    // must leave this at 0, which the texts of the boxes alone would not prove.
    int rewritten = 0;
    for (const FileEntry &entry : window.files())
        rewritten += entry.outcome.rewritten;
    QCOMPARE(rewritten, repaired);
}

// A path that leads nowhere is said, as the command line says it, and not
// listed as a file with a status.
void TestFileList::missingPathsAreNotListed()
{
    make("here.swf", recordingNeedingRepair());
    Sonarell window;
    const std::unique_ptr<QMimeData> data(urlsOf({ path("gone.swf"), path("here.swf") }));
    const QList<SeenBox> boxes = closingMessageBoxes([&] {
        QVERIFY(drop(window, *data));
        QVERIFY(untilIdle(window));
    });
    QCOMPARE(relativeRows(window), QStringList { "here.swf" });
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.at(0).text, QStringLiteral("Not everything added could be read."));
    QCOMPARE(boxes.at(0).details, path("gone.swf") + QStringLiteral(": No such file or directory"));

    // Nothing but missing paths: the box, and no run.
    const QList<SeenBox> alone = closingMessageBoxes([&] { window.addPath(path("gone/")); });
    // The box has to come up within addPath() itself: nothing waited for a run there, and the
    // timer that closes boxes was gone when the call returned.
    QCOMPARE(alone.size(), 1);
    QVERIFY(!window.isBusy());
    QCOMPARE(relativeRows(window), QStringList { "here.swf" });
}

// A file the analysis could not read says why where the user looks, and is
// not offered for repair: a repair would fail the same way.
void TestFileList::unreadableFileIsNotOffered()
{
    make("locked.swf", recordingNeedingRepair());
    make("open.swf", recordingNeedingRepair());
    Sonarell window;
    // The procedure is called on a worker thread, while the test reads the count on its own. It
    // counts repairs of either file, so a total of 1 at the end shows that locked.swf was not
    // tried.
    std::atomic_int repairs { 0 };
    window.setFileProcedure([&](const QString &file, const FixOptions &options) {
        if (options.mode == FixMode::Repair)
            ++repairs;
        FixOutcome outcome;
        outcome.result = NotFixed;
        if (file.endsWith(QLatin1String("locked.swf"))) {
            outcome.result = FixFailed;
            // This flag is what sets the row apart. FixFailed alone is repairable, as
            // statusTexts() shows; together with unreadable it must not switch the button on.
            outcome.unreadable = true;
            outcome.reason = QStringLiteral("the file could not be opened: Permission denied");
        }
        return outcome;
    });
    listAndWait(window, path("locked.swf"));
    auto *fix = window.findChild<QPushButton *>(QStringLiteral("fix"));
    QVERIFY(!fix->isEnabled());
    auto *list = window.findChild<QTreeWidget *>(QStringLiteral("listFiles"));
    QCOMPARE(list->topLevelItem(0)->toolTip(1), QStringLiteral("the file could not be opened: Permission denied"));
    list->setCurrentItem(list->topLevelItem(0));
    const QString details = window.findChild<QLabel *>(QStringLiteral("detailsText"))->text();
    QVERIFY2(details.contains(QLatin1String("may not read this file")), qPrintable(details));
    QVERIFY2(!details.contains(QLatin1String("repair failed")), qPrintable(details));

    listAndWait(window, path("open.swf"));
    QCOMPARE(fix->text().remove(QLatin1Char('&')), QStringLiteral("Fix Audio (1 file)"));
    const QList<SeenBox> boxes = runFix(window);
    QCOMPARE(boxes.at(0).text, QStringLiteral("1 file processed."));
    QCOMPARE(repairs.load(), 1);
}

// Remove acts on the rows chosen, Clear List on a list with rows, Fix Audio
// on files that need repair, Restore Original on files with a backup.
void TestFileList::buttonsOnlyWhenTheyCanAct()
{
    make("demo.swf", recordingNeedingRepair());
    Sonarell window;
    const auto enabled = [&window](const char *name) {
        return window.findChild<QPushButton *>(QLatin1String(name))->isEnabled();
    };
    QVERIFY(!enabled("remove"));
    QVERIFY(!enabled("clear"));
    QVERIFY(!enabled("fix"));
    QVERIFY(!enabled("restore"));
    QVERIFY(enabled("add"));
    QVERIFY(enabled("addFolder"));

    listAndWait(window, path("demo.swf"));
    // A new file does not become the current row by being listed, so there is nothing for Remove
    // to act on until the test chooses a row. Clear List and Fix Audio go by the whole list and
    // are on at once.
    QVERIFY(!enabled("remove"));
    QVERIFY(enabled("clear"));
    QVERIFY(enabled("fix"));
    auto *list = window.findChild<QTreeWidget *>(QStringLiteral("listFiles"));
    list->setCurrentItem(list->topLevelItem(0));
    QVERIFY(enabled("remove"));
    // No demo_bk.swf lies beside the file, so choosing its row is not enough to switch Restore
    // Original on.
    QVERIFY(!enabled("restore"));
    window.remove();
    QVERIFY(!enabled("remove"));
    QVERIFY(!enabled("clear"));
}

// A file the repair would refuse is marked as such once it was read whole,
// with the repair's own words, before any run; its status stays "Not fixed".
void TestFileList::repairRefusalIsForeseen()
{
    // Built without the end() that the other recordings get. The analysis still finds it in need
    // of repair, and the repair refuses it.
    make("cut.swf", damagedRecording().bytes());
    make("good.swf", recordingNeedingRepair());
    make("copy/cut.swf", damagedRecording().bytes());
    // The refusal is taken from a repair of a copy, so the expected words are the library's own
    // and the listed file is not touched. The copy does not get into the list, as two paths are
    // added by name and not the folder.
    const QString reason = fixFile(path("copy/cut.swf"), { FixMode::Repair, Backup::None, {}, {} }).reason;
    QVERIFY(!reason.isEmpty());

    Sonarell window;
    window.addPaths({ path("cut.swf"), path("good.swf") });
    QVERIFY(untilIdle(window));
    // untilIdle() covers the first, short reading. The refusal is found when the file is read
    // whole in the background afterwards, so the test waits for that too.
    QTRY_VERIFY(!window.isReadingWhole());

    auto *list = window.findChild<QTreeWidget *>(QStringLiteral("listFiles"));
    QCOMPARE(rowTexts(window, 1), QStringList({ "Not fixed", "Not fixed" }));
    QCOMPARE(window.files().at(0).outcome.refusal, reason);
    QVERIFY(window.files().at(1).outcome.refusal.isEmpty());
    QTreeWidgetItem *const cut = list->topLevelItem(0);
    QTreeWidgetItem *const good = list->topLevelItem(1);
    QVERIFY(cut->toolTip(1).startsWith(QStringLiteral("the repair would be refused: ") + reason));
    // A screen reader gets the whole meaning from this role. The icon that tells the two rows
    // apart by sight is not available to it, and the visible text is "Not fixed" for both.
    QCOMPARE(cut->data(1, Qt::AccessibleTextRole).toString(),
             QStringLiteral("Not fixed (needs repair, which would be refused)"));
    QCOMPARE(good->data(1, Qt::AccessibleTextRole).toString(), QStringLiteral("Not fixed (needs repair)"));
    QVERIFY(!cut->icon(1).isNull());
    // Icons that share their contents have the same cache key, so different keys show that the two
    // rows were given different icons.
    QVERIFY(cut->icon(1).cacheKey() != good->icon(1).cacheKey());

    list->setCurrentItem(cut);
    const QString details = window.findChild<QLabel *>(QStringLiteral("detailsText"))->text();
    QVERIFY2(details.contains(QStringLiteral("Reason: the repair would be refused: ") + reason), qPrintable(details));
    QVERIFY2(details.contains(QStringLiteral("would refuse it")), qPrintable(details));
}

// F5 reads every listed file again: one repaired elsewhere (by the command
// line) says so, one gone leaves the list with a word.
void TestFileList::analyseAgainReadsTheFilesAsTheyAreNow()
{
    make("a.swf", recordingNeedingRepair());
    make("b.swf", recordingNeedingRepair());
    make("c.swf", recordingNeedingRepair());
    Sonarell window;
    listAndWait(window, m_dir->path());
    QCOMPARE(rowTexts(window, 1), QStringList({ "Not fixed", "Not fixed", "Not fixed" }));

    // Both changes go past the window: b.swf is repaired through the library and c.swf is deleted,
    // so the rows are out of date until F5.
    QCOMPARE(fixFile(path("b.swf"), { FixMode::Repair, Backup::None, {}, {} }).result, Fixed);
    QVERIFY(QFile::remove(path("c.swf")));
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto *list = window.findChild<QTreeWidget *>(QStringLiteral("listFiles"));
    // The key reaches the list because its window is active. The file that is gone brings up a
    // box, so the wait lies inside the action that closes boxes.
    const QList<SeenBox> boxes = closingMessageBoxes([&] {
        QTest::keyClick(list, Qt::Key_F5);
        QVERIFY(untilIdle(window));
    });
    QCOMPARE(relativeRows(window), QStringList({ "a.swf", "b.swf" }));
    QCOMPARE(rowTexts(window, 1), QStringList({ "Not fixed", "Fixed" }));
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.at(0).details, path("c.swf") + QStringLiteral(": No such file or directory"));
    QCOMPARE(window.findChild<QPushButton *>(QStringLiteral("fix"))->text().remove(QLatin1Char('&')),
             QStringLiteral("Fix Audio (1 file)"));
}

// Back in the window after a file was restored elsewhere, its row is read
// again by itself.
void TestFileList::changedFilesAreReadWhenTheWindowIsActivated()
{
    make("a.swf", recordingAlreadyRepaired());
    make("b.swf", recordingAlreadyRepaired());
    Sonarell window;
    listAndWait(window, m_dir->path());
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QCOMPARE(rowTexts(window, 1), QStringList({ "Fixed", "Fixed" }));

    // A second window takes the activation away, so that going back is a real change of the active
    // window. The file is written while this one is in front.
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
    QVERIFY(writeFile(path("a.swf"), recordingNeedingRepair()));
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // The window starts this reading by itself some time after it becomes active. A plain
    // untilIdle() could return before the reading has begun, so the test waits for the new text
    // first and for the end of the run after it.
    QTRY_COMPARE(rowTexts(window, 1), QStringList({ "Not fixed", "Fixed" }));
    QVERIFY(untilIdle(window));
}

void TestFileList::sortByColumn_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("as listed") << 0 << 0 << QStringList { "c.swf", "a.swf", "b.txt" };
    QTest::newRow("by name") << 0 << 1 << QStringList { "a.swf", "b.txt", "c.swf" };
    QTest::newRow("by name, the other way") << 0 << 2 << QStringList { "c.swf", "b.txt", "a.swf" };
    // The statuses are "Fixed" for a.swf, "Not a SWF" for b.txt and "Not fixed" for c.swf, which
    // is their alphabetical order.
    QTest::newRow("by status") << 1 << 1 << QStringList { "a.swf", "b.txt", "c.swf" };
}

// A click on a header sorts the list itself, so that what a row shows and
// what a run works on stay the same entry.
void TestFileList::sortByColumn()
{
    QFETCH(int, column);
    QFETCH(int, clicks);
    QFETCH(QStringList, rows);

    make("c.swf", recordingNeedingRepair());
    make("a.swf", recordingAlreadyRepaired());
    make("b.txt", "notes");
    Sonarell window;
    window.addPaths({ path("c.swf"), path("a.swf"), path("b.txt") });
    QVERIFY(untilIdle(window));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *list = window.findChild<QTreeWidget *>(QStringLiteral("listFiles"));
    QHeaderView *const header = list->header();
    for (int i = 0; i < clicks; ++i) {
        // The middle of the section, well away from its edges, where a press would start to resize
        // the column. The place is worked out for each click, as a sort may change the widths.
        const QPoint centre(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                            header->height() / 2);
        // Apart enough not to make a double click.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, centre,
                          i == 0 ? -1 : QApplication::doubleClickInterval() + 50);
    }
    QCOMPARE(relativeRows(window), rows);
    // files() has to follow the same order as the rows. If the view alone were sorted, row 0 would
    // show one file and the window would act on another.
    QStringList listed;
    for (const FileEntry &entry : window.files())
        listed << QFileInfo(entry.path).fileName();
    QCOMPARE(listed, rows);
}

void TestFileList::countLine()
{
    make("a.swf", recordingNeedingRepair());
    make("b.swf", recordingAlreadyRepaired());
    make("cut.swf", damagedRecording().bytes());
    Sonarell window;
    const auto *count = window.findChild<QLabel *>(QStringLiteral("countText"));
    QCOMPARE(count->text(), QStringLiteral("No files listed."));
    listAndWait(window, path("a.swf"));
    QCOMPARE(count->text(), QStringLiteral("1 file listed, 1 needs repair."));
    listAndWait(window, path("b.swf"));
    listAndWait(window, path("cut.swf"));
    QTRY_VERIFY(!window.isReadingWhole());
    // a.swf and cut.swf need repair, b.swf does not. That cut.swf would be refused is known once
    // it has been read whole, hence the wait above; it still counts among the 2.
    QCOMPARE(count->text(), QStringLiteral("3 files listed, 2 need repair (1 of them would be refused)."));
}

void TestFileList::driftAfterARepair_data()
{
    QTest::addColumn<QList<QPointF>>("curve"); // (s, ms), the last point the end
    QTest::addColumn<double>("frameMs");       // one MP3 frame's time; 0 unknown
    QTest::addColumn<QString>("words");
    QTest::addColumn<double>("range"); // what the plot spans either side of 0

    QTest::newRow("keeps to the picture") << QList<QPointF> { { 1, 0 }, { 20, 0 } } << 26.122
                                          << "the sound keeps to the picture throughout" << 100.0;
    // The sound ends 3.9 s before the picture: the drift grows from there
    // by itself, and is said as the end it is.
    QTest::newRow("sound ends early")
            << QList<QPointF> { { 1, 0 }, { 16, 0 }, { 17, -900 }, { 18, -1900 }, { 20, -3900 } } << 26.122
            << "the sound keeps to the picture within one MP3 frame (26 ms) while it lasts, and ends 3.9 s before "
               "the picture"
            << 3900.0;
    QTest::newRow("ends 26 ms early: a flat plot")
            << QList<QPointF> { { 1, 0 }, { 20, -26 } } << 26.122
            << "the sound keeps to the picture within one MP3 frame (26 ms) while it lasts, and ends 26 ms before "
               "the picture"
            << 100.0;
    // Without a frame time the sentence drops the bracket with the milliseconds and does not print
    // a zero there.
    QTest::newRow("frame time unknown")
            << QList<QPointF> { { 1, 0 }, { 20, -26 } } << 0.0
            << "the sound keeps to the picture within one MP3 frame while it lasts, and ends 26 ms before the picture"
            << 100.0;
    // 52 ms is about two frames of 26.122 ms, and it lies at 5 s, before the end at 20 s. So it is
    // named as the largest drift, and the smaller 26 ms at the end goes unmentioned.
    QTest::newRow("a drift before the end is said as one")
            << QList<QPointF> { { 1, 0 }, { 5, 52 }, { 20, -26 } } << 26.122
            << "the sound drifts up to 52 ms ahead of the picture, 5.0 s into the recording" << 100.0;
}

// After a repair the words say what changed; the plot spans at least
// 100 ms either side, so that a drift within a frame looks flat.
void TestFileList::driftAfterARepair()
{
    QFETCH(QList<QPointF>, curve);
    QFETCH(double, frameMs);
    QFETCH(QString, words);
    QFETCH(double, range);

    DriftReport after;
    after.measured = true;
    after.mp3FrameMs = frameMs;
    after.curve = curve;
    after.endMs = curve.constLast().y();
    for (const QPointF &point : curve) {
        // Finds the point farthest from 0 and keeps its sign, negative when the sound is behind.
        // Equal distances keep the earlier point, so atSeconds is where the drift was first
        // reached. For the points 0, 52 and -26 this gives 52 at 5 s.
        if (std::abs(point.y()) > std::abs(after.maxMs)) {
            after.maxMs = point.y();
            after.atSeconds = point.x();
        }
    }
    QCOMPARE(StatusNotes::afterRepairText(after), words);

    DriftPlot plot;
    // The report for the time before the repair is left unmeasured, so the range comes from the
    // curve after it: 3900 for a largest drift of 3.9 s, and 100 where the curve stays within 26
    // ms.
    plot.setDrift(DriftReport(), after);
    QCOMPARE(plot.rangeMs(), range);
    // Drawn whole, its legend and labels included, without a warning.
    plot.resize(plot.sizeHint());
    QImage image(plot.size(), QImage::Format_ARGB32);
    plot.render(&image);
    QVERIFY(DriftPlot::BeforeColour != DriftPlot::AfterColour);
}

void TestFileList::overwriteQuestionBox_data()
{
    QTest::addColumn<int>("button"); // QMessageBox::Escape: the Escape key
    QTest::addColumn<OverwriteAnswer>("answer");

    QTest::newRow("yes") << int(QMessageBox::Yes) << OverwriteAnswer::Yes;
    QTest::newRow("no") << int(QMessageBox::No) << OverwriteAnswer::No;
    QTest::newRow("yes to all") << int(QMessageBox::YesToAll) << OverwriteAnswer::YesToAll;
    QTest::newRow("no to all") << int(QMessageBox::NoToAll) << OverwriteAnswer::NoToAll;
    QTest::newRow("escape: no, for this file only") << int(QMessageBox::Escape) << OverwriteAnswer::No;
    // Enter must not replace the only copy of an original by accident.
    QTest::newRow("enter: no, for this file only") << int(QMessageBox::Default) << OverwriteAnswer::No;
}

void TestFileList::overwriteQuestionBox()
{
    QFETCH(int, button);
    QFETCH(OverwriteAnswer, answer);

    QWidget parent;
    // Empty until the function returns, so a box that ended without any answer would not pass for
    // a No.
    std::optional<OverwriteAnswer> answered;
    QWidget *boxParent = nullptr;
    const QList<SeenBox> boxes = closingMessageBoxes(
            [&] { answered = askOverwriteWithMessageBox(&parent, path("videos/Demo_bk.swf")); },
            [&](QMessageBox *box) {
                // Read while the box is up; it need not exist any more when the call has returned.
                boxParent = box->parentWidget();
                // Escape and Default are flags of QMessageBox and not buttons that a box can show,
                // so they are free to stand for the two keys.
                if (button == QMessageBox::Escape)
                    QTest::keyClick(box, Qt::Key_Escape);
                else if (button == QMessageBox::Default)
                    QTest::keyClick(box, Qt::Key_Return);
                else
                    box->button(QMessageBox::StandardButton(button))->click();
            });
    QCOMPARE(answered, std::optional<OverwriteAnswer>(answer));
    QCOMPARE(boxParent, &parent);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.at(0).icon, QMessageBox::Warning);
    QCOMPARE(boxes.at(0).title, QStringLiteral("Warning"));
    QCOMPARE(boxes.at(0).text,
             QStringLiteral("The file \"Demo_bk.swf\" already exists, do you want to overwrite it?"));
    QCOMPARE(boxes.at(0).details,
             QStringLiteral("It holds the original that an earlier repair kept. Yes replaces it with the file as it "
                            "is now; No keeps it and leaves this recording unrepaired."));
    // Sorted by value, so the layout of the box plays no part. In Qt's numbering Yes, YesToAll, No
    // and NoToAll ascend in this order, which is the order the expected list has to keep.
    QList<QMessageBox::StandardButton> buttons = boxes.at(0).buttons;
    std::sort(buttons.begin(), buttons.end());
    QCOMPARE(buttons, (QList<QMessageBox::StandardButton> { QMessageBox::Yes, QMessageBox::YesToAll, QMessageBox::No,
                                                            QMessageBox::NoToAll }));
}

void TestFileList::boxTextsAreTranslated()
{
    // Each translator answers for the one context it is given and puts the text in brackets. A
    // text that skips translation, or is looked up under another context, comes out without
    // brackets and fails the comparison.
    MarkingTranslator generic("QObject");
    MarkingTranslator window("Sonarell");
    MarkingTranslator progress("WorkProgress");
    QCoreApplication::installTranslator(&generic);
    QCoreApplication::installTranslator(&window);
    QCoreApplication::installTranslator(&progress);
    // Taken out again on each way out of the function, also after a failed check, so that the
    // tests that follow find plain English texts.
    auto uninstall = qScopeGuard([&] {
        QCoreApplication::removeTranslator(&generic);
        QCoreApplication::removeTranslator(&window);
        QCoreApplication::removeTranslator(&progress);
    });

    // Created after the translators are installed, as a window that sets texts in its constructor
    // takes them from the translators present at that moment.
    Sonarell sonarell;
    const QList<SeenBox> count = runFix(sonarell);
    QCOMPARE(count.at(0).text, QStringLiteral("[0 files processed.]"));
    const QList<SeenBox> question = closingMessageBoxes([&] { askOverwriteWithMessageBox(&sonarell, path("a_bk.swf")); });
    QCOMPARE(question.at(0).title, QStringLiteral("[Warning]"));
    QCOMPARE(question.at(0).text,
             QStringLiteral("[The file \"a_bk.swf\" already exists, do you want to overwrite it?]"));
    QCOMPARE(WorkProgress::stepText(WorkProgress::Work::Reading, 0, 2, QStringLiteral("a.swf"), QLocale::c()),
             QStringLiteral("[Reading 1 of 2: a.swf]"));
    QCOMPARE(WorkProgress::stepText(WorkProgress::Work::Repairing, 0, 2, QStringLiteral("a.swf"), QLocale::c()),
             QStringLiteral("[Repairing 1 of 2: a.swf]"));
}

void TestFileList::progressText_data()
{
    QTest::addColumn<bool>("repairing");
    // Counted from 0, while the text counts from 1: 139 of 2031 reads "140 of 2,031" with the
    // English grouping, and 999 of 1000 reads "1.000 of 1.000" with the German one.
    QTest::addColumn<int>("ordinal");
    QTest::addColumn<int>("total");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("text");

    const QString videos = QDir::toNativeSeparators(QStringLiteral("/home/ann/videos/"));
    QTest::newRow("repairing, counted from 1, file name alone")
            << true << 2 << 12 << videos + "intro.swf" << QLocale::c() << "Repairing 3 of 12: intro.swf";
    QTest::newRow("reading, thousands grouped as in English")
            << false << 139 << 2031 << videos + "clip.swf" << QLocale(QLocale::English, QLocale::UnitedStates)
            << "Reading 140 of 2,031: clip.swf";
    QTest::newRow("thousands grouped as in German")
            << true << 999 << 1000 << videos + "x.swf" << QLocale(QLocale::German, QLocale::Germany)
            << "Repairing 1.000 of 1.000: x.swf";
    QTest::newRow("path without a folder") << false << 0 << 1 << "intro.swf" << QLocale::c()
                                           << "Reading 1 of 1: intro.swf";
    // A long name must not widen the dialog past the screen.
    QTest::newRow("236-character name, shortened in the middle")
            << false << 0 << 1 << videos + QString(116, 'a') + QString(116, 'z') + ".swf" << QLocale::c()
            << "Reading 1 of 1: " + QString(30, 'a') + QChar(0x2026) + QString(25, 'z') + ".swf";
}

void TestFileList::progressText()
{
    QFETCH(bool, repairing);
    QFETCH(int, ordinal);
    QFETCH(int, total);
    QFETCH(QString, path);
    QFETCH(QLocale, locale);
    QFETCH(QString, text);

    const auto work = repairing ? WorkProgress::Work::Repairing : WorkProgress::Work::Reading;
    // The 236-character name comes out at 60 characters: the first 30, one ellipsis, and the last
    // 29, of which four are ".swf". The ending stays, so the kind of file can still be told.
    QCOMPARE(WorkProgress::stepText(work, ordinal, total, path, locale), text);
}

void TestFileList::prepareRun(Sonarell &window, const QString &work)
{
    for (const char *name : { "videos/1.swf", "videos/2.swf", "videos/3.swf" })
        make(QLatin1String(name), recordingNeedingRepair());
    if (work == QLatin1String("repair")) {
        // Lists the files without holding anything. Its analysis says that each of them needs
        // repair, so a later run has three files to take. For a drop this part is left out, as the
        // drop does the listing.
        StandIn quick(false);
        window.setFileProcedure(quick.procedure());
        listAndWait(window, path("videos"));
        // The stand-in ends here; the window must not keep a procedure that
        // points to it.
        window.setFileProcedure({});
        QCOMPARE(rowTexts(window, 1), QStringList({ "Not fixed", "Not fixed", "Not fixed" }));
    }
}

DuringRun TestFileList::runHeld(Sonarell &window, const QString &work, StandIn &held, bool waitForDialog,
                                const std::function<void(QProgressDialog *)> &duringRun, QList<SeenBox> &boxes)
{
    // The window still has this procedure when the function returns, and the procedure points to
    // held. A caller must not start a further run once held is gone.
    window.setFileProcedure(held.procedure());
    DuringRun seen;
    // Runs on the GUI thread whenever the window lets events through, which
    // it does while the first file is held.
    QTimer poll;
    poll.setInterval(5);
    connect(&poll, &QTimer::timeout, [&] {
        // The first condition keeps duringRun to a single call, although the timer goes on firing.
        // The second waits until a worker has really taken a file, and not just until the run was
        // asked for.
        if (seen.seen || held.calls == 0)
            return;
        QProgressDialog *dialog = shownProgressDialog();
        // Leaves the first file held and looks again 5 ms later, as the dialog may come up after
        // the worker has already begun.
        if (waitForDialog && !dialog)
            return;
        // Set before duringRun is called, because that may let events through, and with them this
        // handler.
        seen.seen = true;
        if (dialog) {
            seen.dialogText = dialog->labelText();
            seen.dialogModalOverWindow = dialog->parentWidget() == &window && dialog->isModal();
        }
        if (const QCursor *cursor = QGuiApplication::overrideCursor())
            seen.cursor = cursor->shape();
        // Read before duringRun, which may press buttons or cancel the run and so change what is
        // enabled.
        seen.enabledButtons = enabledControls(window);
        duringRun(dialog);
        // Opened last. Up to here the first file cannot finish, so whatever duringRun does falls
        // inside the run and not after it.
        held.gate.open();
    });
    poll.start();
    boxes = closingMessageBoxes([&] {
        if (work == QLatin1String("repair")) {
            window.fix();
        } else {
            // The data is destroyed at the end of this block, while the run is still going. The
            // window therefore has to take the paths out of it during the drop.
            const std::unique_ptr<QMimeData> data(urlsOf({ path("videos") }));
            QVERIFY(drop(window, *data));
        }
        QVERIFY(untilIdle(window));
    });
    return seen;
}

void TestFileList::progressWhileWorking_data()
{
    QTest::addColumn<QString>("work");
    QTest::addColumn<int>("delay");
    QTest::addColumn<QString>("dialogText");

    // Four hours are 14,400,000 ms, far longer than the run can last, so the dialog never falls
    // due. A delay of 0 makes it due at once.
    const int hours = 4 * 3600 * 1000;
    QTest::newRow("quick repair: no dialog") << "repair" << hours << QString();
    QTest::newRow("long repair: the file in hand") << "repair" << 0 << "Repairing 1 of 3: 1.swf";
    QTest::newRow("quick drop: no dialog") << "drop" << hours << QString();
    QTest::newRow("long drop: the file in hand") << "drop" << 0 << "Reading 1 of 3: 1.swf";
}

void TestFileList::progressWhileWorking()
{
    QFETCH(QString, work);
    QFETCH(int, delay);
    QFETCH(QString, dialogText);

    Sonarell window;
    window.setOverwriteQuestion(m_overwrite->question());
    prepareRun(window, work);
    window.setProgressDelay(std::chrono::milliseconds(delay));
    StandIn held(true);
    QList<SeenBox> boxes;
    // Where a dialog is expected, the first file is held until it shows. Otherwise the look is
    // taken as soon as a file is in hand, and an empty text then means that there was no dialog.
    const DuringRun seen = runHeld(window, work, held, !dialogText.isEmpty(), [](QProgressDialog *) {}, boxes);

    QVERIFY2(seen.seen, "the window let no events through while a file was in hand");
    QCOMPARE(seen.dialogText, dialogText);
    QCOMPARE(seen.dialogModalOverWindow, !dialogText.isEmpty());
    QCOMPARE(seen.cursor, std::optional<Qt::CursorShape>(Qt::BusyCursor));
    QCOMPARE(seen.enabledButtons, QStringList());

    // Afterwards the window is as it was, and the run's outcome is the one
    // it has without any progress display.
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    // The dialog has to be deleted and not just hidden, or each run would leave one more child in
    // the window.
    QVERIFY(window.findChildren<QProgressDialog *>().isEmpty());
    // Fix Audio stays off once no listed file needs work, Remove until a row
    // is chosen.
    const QStringList idleControls = work == QLatin1String("repair") ? QStringList { "add", "createBackup" }
                                                                      : QStringList { "add", "fix", "createBackup" };
    QCOMPARE(enabledControls(window), idleControls);
    QCOMPARE(held.calls.load(), 3);
    QCOMPARE(relativeRows(window), QStringList({ "videos/1.swf", "videos/2.swf", "videos/3.swf" }));
    if (work == QLatin1String("repair")) {
        QCOMPARE(rowTexts(window, 1), QStringList({ "Fixed", "Fixed", "Fixed" }));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).text, QStringLiteral("3 files processed."));
    } else {
        QCOMPARE(rowTexts(window, 1), QStringList({ "Not fixed", "Not fixed", "Not fixed" }));
        QVERIFY(boxes.isEmpty());
    }
}

void TestFileList::cancelStopsAfterTheFileInHand_data()
{
    QTest::addColumn<QString>("work");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<QStringList>("boxTexts");
    QTest::addColumn<QStringList>("boxDetails");

    QTest::newRow("repair: the others keep their status, one counted")
            << "repair" << QStringList { "videos/1.swf", "videos/2.swf", "videos/3.swf" }
            << QStringList { "Fixed", "Not fixed", "Not fixed" } << QStringList { "1 file processed." }
            << QStringList { "Repaired: 1\nNot processed (cancelled): 2" };
    // Files of a drop become rows once they are read, so the two that were never begun leave no
    // trace, and no box follows. In a repair they are rows already and are counted as not
    // processed.
    QTest::newRow("drop: only the file read is listed")
            << "drop" << QStringList { "videos/1.swf" } << QStringList { "Not fixed" } << QStringList()
            << QStringList();
}

void TestFileList::cancelStopsAfterTheFileInHand()
{
    QFETCH(QString, work);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, statuses);
    QFETCH(QStringList, boxTexts);
    QFETCH(QStringList, boxDetails);

    Sonarell window;
    // One file in hand: with more jobs, each holds one, and all are finished.
    window.setJobs(1);
    window.setOverwriteQuestion(m_overwrite->question());
    prepareRun(window, work);
    window.setProgressDelay(std::chrono::milliseconds(0));
    StandIn held(true);
    QList<SeenBox> boxes;
    // Cancel is pressed while the first file is held. When the gate opens, that file is finished
    // as usual and its result kept, and no second one is begun, which is why held counts a single
    // call below.
    const DuringRun seen = runHeld(
            window, work, held, true,
            [](QProgressDialog *dialog) { dialog->findChild<QPushButton *>()->click(); }, boxes);

    QVERIFY(seen.seen);
    QCOMPARE(held.calls.load(), 1);
    QCOMPARE(relativeRows(window), rows);
    QCOMPARE(rowTexts(window, 1), statuses);
    QStringList shown;
    QStringList details;
    for (const SeenBox &box : std::as_const(boxes)) {
        shown << box.text;
        details << box.details;
    }
    QCOMPARE(shown, boxTexts);
    QCOMPARE(details, boxDetails);
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

void TestFileList::busyWindowRefusesChanges_data()
{
    QTest::addColumn<QString>("work");
    QTest::newRow("during a repair") << "repair";
    QTest::newRow("during a drop") << "drop";
}

void TestFileList::busyWindowRefusesChanges()
{
    QFETCH(QString, work);

    make("other.swf", recordingNeedingRepair());
    Sonarell window;
    window.setOverwriteQuestion(m_overwrite->question());
    prepareRun(window, work);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // No dialog, so that only the window's own guard stands in the way.
    window.setProgressDelay(std::chrono::hours(4));
    // Three rows for a repair, none for a drop, whose files are not listed while the run is still
    // at the first of them.
    const QStringList rowsBefore = relativeRows(window);
    StandIn held(true);

    // Starts as true, so that the test fails if the attempt to drop is never made.
    bool dropAccepted = true;
    QStringList rowsDuring;
    QList<SeenBox> boxes;
    const DuringRun seen = runHeld(
            window, work, held, false,
            [&](QProgressDialog *) {
                window.fix();
                window.addPath(path("other.swf"));
                const std::unique_ptr<QMimeData> data(urlsOf({ path("other.swf") }));
                dropAccepted = drop(window, *data);
                auto *list = window.findChild<QTreeWidget *>(QStringLiteral("listFiles"));
                // During a drop the list is still empty and there is no row to remove. During a
                // repair both ways of removing are tried, the slot and the key.
                if (list->topLevelItemCount() > 0) {
                    list->setCurrentItem(list->topLevelItem(0));
                    list->setFocus();
                    window.remove();
                    QTest::keyClick(list, Qt::Key_Delete);
                }
                // On an idle window Escape closes it, as closingAfterARepairAsks() shows. During a
                // run it must stay open, which is checked after the run.
                QTest::keyClick(&window, Qt::Key_Escape);
                // Read while the first file is still held, so it shows whether a refused change
                // got into the list for a moment and not just how the list ended up.
                rowsDuring = relativeRows(window);
            },
            boxes);

    QVERIFY(seen.seen);
    QVERIFY(!dropAccepted);
    QCOMPARE(rowsDuring, rowsBefore);
    QVERIFY(window.isVisible());
    // Nothing further was started: only the run's own three files, and at
    // most its own count box.
    QCOMPARE(held.calls.load(), 3);
    QCOMPARE(boxes.size(), work == QLatin1String("repair") ? 1 : 0);
    QCOMPARE(relativeRows(window), QStringList({ "videos/1.swf", "videos/2.swf", "videos/3.swf" }));
}

void TestFileList::reasonsInToolTipAndDetails_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("swf");
    QTest::addColumn<bool>("olderBackup"); // a backup exists, and the question is answered No
    QTest::addColumn<bool>("fix");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("explanation");
    QTest::addColumn<QString>("reason"); // "*": the reason a repair of the file gives now
    QTest::addColumn<QStringList>("drift"); // the lines on the drift a repair measured

    const QByteArray needs = recordingNeedingRepair();
    // Read whole in the background once listed, for its drift and what a
    // repair would refuse (nothing here).
    QTest::newRow("not fixed: what to do")
            << "demo.swf" << needs << false << false << "Not fixed"
            << "The sound needs repair: \"Fix Audio\" repairs it." << QString()
            << QStringList { "Drift: the sound drifts up to 52 ms behind the picture, 0.1 s into the recording." };
    // Its blocks deliver 1, 3 and 8 MP3 frames where the timing places 2, 5
    // and 7: two frames of 26 ms behind at the second SWF frame.
    QTest::newRow("repaired by this run")
            << "demo.swf" << needs << false << true << "Fixed"
            << "Repaired just now; the sound now follows the picture." << QString()
            << QStringList { "Before the repair, the sound drifts up to 52 ms behind the picture, 0.1 s into the "
                             "recording.",
                             "After it, the sound keeps to the picture throughout.",
                             "The repaired file was read back and checked before it replaced the original." };
    QTest::newRow("no sound track")
            << "demo.swf" << SwfBuilder().recorderInfo("04.2.1").showFrame().end().bytes() << false << false
            << "No Audio found" << "The video has no sound track: there is nothing to repair." << QString()
            << QStringList();
    QTest::newRow("not a SWF by name") << "notes.txt" << QByteArray("notes") << false << false << "Not a SWF"
                                       << "The file's name does not end in .swf, so it is not read." << QString()
                                       << QStringList();
    // The analysis leaves this file "Not fixed", and the failure comes with the run. No drift line
    // is expected, neither from the reading nor from the repair.
    QTest::newRow("refused repair: the library's reason")
            << "demo.swf" << damagedRecording().frameRateRaw(0).end().bytes() << false << true << "Fix failed"
            << "The repair failed or was refused; the file is unchanged and no backup is left." << "*"
            << QStringList();
    QTest::newRow("backup kept after No: nothing changed")
            << "demo.swf" << needs << true << true << "Could not back up"
            << "Not repaired: its backup from an earlier repair was kept, as answered. The file is unchanged; "
               "\"Fix Audio\" asks again."
            << "the backup \"demo_bk.swf\" exists and was kept"
            << QStringList { "Drift: the sound drifts up to 52 ms behind the picture, 0.1 s into the recording." };
}

// A failure shows the command line's reason where the user looks (the
// Status cell's tooltip, the details under the list); a status a user may
// misread is explained there.
void TestFileList::reasonsInToolTipAndDetails()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, swf);
    QFETCH(bool, olderBackup);
    QFETCH(bool, fix);
    QFETCH(QString, status);
    QFETCH(QString, explanation);
    QFETCH(QString, reason);
    QFETCH(QStringList, drift);

    make(name, swf);
    if (olderBackup)
        make("demo_bk.swf", "older backup");
    // The repair is tried on the file itself and not on a copy. It is refused and leaves the file
    // as it was, so the window still meets the same damaged recording.
    if (reason == QLatin1String("*")) {
        reason = fixFile(path(name), { FixMode::Repair, Backup::None, {}, {} }).reason;
        QVERIFY(!reason.isEmpty());
    }
    Sonarell window;
    window.setOverwriteQuestion(m_overwrite->question());
    listAndWait(window, path(name));
    QTRY_VERIFY(!window.isReadingWhole());
    if (fix)
        runFix(window);

    auto *list = window.findChild<QTreeWidget *>(QStringLiteral("listFiles"));
    QTreeWidgetItem *row = list->topLevelItem(0);
    QCOMPARE(row->text(1), status);
    // The tooltip has room for one of the two, so a reason replaces the general explanation there;
    // the details below the list show both. The drift lines follow in either place.
    QCOMPARE(row->toolTip(1), (QStringList { reason.isEmpty() ? explanation : reason } + drift).join('\n'));
    QCOMPARE(window.files().at(0).outcome.reason, reason);

    const auto *details = window.findChild<QLabel *>(QStringLiteral("detailsText"));
    QCOMPARE(details->parentWidget(), window.findChild<QWidget *>(QStringLiteral("details")));
    // Nothing is chosen yet, since listing a file does not make it current. After the next line
    // the same label has to describe the row.
    QCOMPARE(details->text(), QStringLiteral("Select a file to see what its status means."));
    list->setCurrentItem(row);
    QStringList lines { QFileInfo(name).fileName() + QStringLiteral(": ") + status, explanation };
    if (!reason.isEmpty())
        lines << QStringLiteral("Reason: ") + reason;
    QCOMPARE(details->text(), (lines + drift).join(QLatin1Char('\n')));
}

// An analysis reads only a file's start; a file that needs repair is then
// read whole in the background for its drift, without holding up the
// window, shown in words and as a plot when its row is looked at; a repair
// then adds the drift after it.
void TestFileList::driftOfTheCurrentRow()
{
    make("demo.swf", recordingNeedingRepair());
    make("silent.swf", SwfBuilder().recorderInfo("04.2.1").showFrame().end().bytes());
    Sonarell window;
    window.setOverwriteQuestion(m_overwrite->question());
    listAndWait(window, path("demo.swf"));
    listAndWait(window, path("silent.swf"));
    QTRY_VERIFY(!window.isReadingWhole());
    QVERIFY(window.files().at(0).outcome.drift.measured);

    auto *list = window.findChild<QTreeWidget *>(QStringLiteral("listFiles"));
    const auto *details = window.findChild<QLabel *>(QStringLiteral("detailsText"));
    const auto *plot = window.findChild<DriftPlot *>(QStringLiteral("driftPlot"));
    QVERIFY(plot);
    const QString before = QStringLiteral("the sound drifts up to 52 ms behind the picture, 0.1 s into the recording");

    list->setCurrentItem(list->topLevelItem(1));
    // The window is never shown in this test, so isVisible() would be false in any case.
    // isHidden() tells whether the plot itself was hidden, which is the window's own decision.
    QVERIFY(plot->isHidden());
    list->setCurrentItem(list->topLevelItem(0));
    QTRY_VERIFY(details->text().endsWith(QStringLiteral("Drift: ") + before + '.'));
    QVERIFY(window.files().at(0).outcome.drift.measured);
    QVERIFY(list->topLevelItem(0)->toolTip(1).endsWith(QStringLiteral("Drift: ") + before + '.'));
    QVERIFY(!plot->isHidden());
    // One point for each of the recording's three SWF frames. The curve for the time after a
    // repair stays empty until there has been one.
    QCOMPARE(plot->before().curve.size(), 3);
    QVERIFY(plot->after().curve.isEmpty());
    QVERIFY(!window.files().at(1).outcome.drift.measured);

    runFix(window);
    list->setCurrentItem(list->topLevelItem(0));
    QVERIFY(details->text().contains(QStringLiteral("Before the repair, ") + before + '.'));
    QVERIFY(details->text().contains(QStringLiteral("After it, the sound keeps to the picture throughout.")));
    QCOMPARE(plot->before().curve.size(), 3);
    QCOMPARE(plot->after().curve.size(), 3);
    QVERIFY(!plot->isHidden());
}

// Something that goes wrong outside any one file (here a procedure that
// throws) ends the run, and the window says so instead of passing over it.
void TestFileList::runThatBreaksSaysSo()
{
    make("demo.swf", recordingNeedingRepair());
    Sonarell window;
    // The exception is thrown on a worker thread. It has to reach the GUI thread, where its text
    // becomes the details of the box, and the file it happened on does not get a row.
    window.setFileProcedure([](const QString &, const FixOptions &) -> FixOutcome {
        throw std::runtime_error("out of threads");
    });
    const QList<SeenBox> boxes = closingMessageBoxes([&] {
        window.addPath(path("demo.swf"));
        QVERIFY(untilIdle(window));
    });
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.at(0).icon, QMessageBox::Warning);
    QCOMPARE(boxes.at(0).text, QStringLiteral("The run stopped before its end."));
    QCOMPARE(boxes.at(0).details, QStringLiteral("out of threads"));
    QVERIFY(window.files().isEmpty());
}

void TestFileList::summaryCountsTheRun_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("sentence");
    QTest::addColumn<QString>("breakdown");
    QTest::addColumn<bool>("fixAfter"); // whether Fix Audio is on afterwards

    // "new" is repaired, "old" comes back Fixed without being rewritten and counts as already
    // fine, "silent" has no audio, and "broken" and "kept" fail: 1 + 1 + 1 + 2 = 5. Fix Audio
    // stays on because the two failed files may be tried again.
    QTest::newRow("mixed run") << QStringList { "new", "old", "silent", "broken", "kept" } << "5 files processed."
                               << "Repaired: 1\nAlready fine: 1\nNeeds no repair: 1\nFailed: 2" << true;
    // An existing backup kept by the answer is no failure.
    QTest::newRow("backup kept by the answer")
            << QStringList { "new", "declined", "kept" } << "3 files processed."
            << "Repaired: 1\nSkipped, backup kept: 1\nFailed: 1" << true;
    QTest::newRow("one file: singular") << QStringList { "new" } << "1 file processed." << "Repaired: 1" << false;
    QTest::newRow("nothing listed") << QStringList() << "0 files processed." << QString() << false;
}

// What a repair run did, counted by kind in its box; the kind of each file
// comes from a stand-in procedure, by the file's name.
void TestFileList::summaryCountsTheRun()
{
    QFETCH(QStringList, names);
    QFETCH(QString, sentence);
    QFETCH(QString, breakdown);
    QFETCH(bool, fixAfter);

    Sonarell window;
    // Captures nothing, so the window may keep it for as long as it likes. Analysis calls each
    // file NotFixed, which lets a run take all of them and hand each one its own result.
    window.setFileProcedure([](const QString &file, const FixOptions &options) {
        FixOutcome outcome;
        outcome.result = NotFixed;
        if (options.mode == FixMode::Analyse)
            return outcome;
        const QString name = QFileInfo(file).completeBaseName();
        if (name == QLatin1String("new") || name == QLatin1String("old")) {
            outcome.result = Fixed;
            // The flag alone separates "Repaired" from "Already fine": both files end as Fixed.
            outcome.rewritten = name == QLatin1String("new");
        } else if (name == QLatin1String("silent")) {
            outcome.result = NoAudio;
        } else {
            // "kept": the backup could not be made; "declined": the one
            // there was kept, as answered.
            const bool backupProblem = name == QLatin1String("kept") || name == QLatin1String("declined");
            outcome.result = backupProblem ? BackupFailed : FixFailed;
            outcome.backupKept = name == QLatin1String("declined");
            outcome.reason = QStringLiteral("the reason");
        }
        return outcome;
    });
    for (const QString &name : names) {
        make(name + QStringLiteral(".swf"), QByteArray());
        listAndWait(window, path(name + QStringLiteral(".swf")));
    }
    auto *fix = window.findChild<QPushButton *>(QStringLiteral("fix"));
    QCOMPARE(fix->isEnabled(), !names.isEmpty());

    const QList<SeenBox> boxes = runFix(window);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.at(0).text, sentence);
    QCOMPARE(boxes.at(0).details, breakdown);
    QCOMPARE(fix->isEnabled(), fixAfter);
}

void TestFileList::answersToAll_data()
{
    QTest::addColumn<QList<int>>("clicks"); // the buttons clicked, one per box shown
    QTest::addColumn<QStringList>("statuses");

    const QString kept = "Could not back up";
    QTest::newRow("Yes to All: one question for three") << QList<int> { QMessageBox::YesToAll }
                                                        << QStringList { "Fixed", "Fixed", "Fixed" };
    QTest::newRow("No to All: one question for three") << QList<int> { QMessageBox::NoToAll }
                                                       << QStringList { kept, kept, kept };
    QTest::newRow("No, then Yes to All")
            << QList<int> { QMessageBox::No, QMessageBox::YesToAll } << QStringList { kept, "Fixed", "Fixed" };
    QTest::newRow("Yes, No, Yes: each asked") << QList<int> { QMessageBox::Yes, QMessageBox::No, QMessageBox::Yes }
                                              << QStringList { "Fixed", kept, "Fixed" };
}

// Three recordings, each with a backup already beside it, answered through
// the window's own question box.
// Several jobs at once give the rows the statuses one job gives, in list
// order, and still ask about each existing backup once, one at a time; Yes
// to All answers the rest.
void TestFileList::jobsGiveTheSameList()
{
    QMap<int, QStringList> statuses;
    QMap<int, QStringList> asked;
    for (const int jobs : { 1, 4 }) {
        const QString folder = QStringLiteral("jobs%1").arg(jobs);
        // Of every four files, two need repair, one fails before its backup
        // and one is no recording; every other file has an older backup.
        for (int i = 0; i < 16; ++i) {
            // Two digits, as in r04, so that the order of the names in the folder is also the
            // order of the numbers.
            const QString name = QStringLiteral("%1/r%2").arg(folder).arg(i, 2, 10, QLatin1Char('0'));
            // Remainders 0 and 1 need repair, 2 is a recording built without end(), which the
            // repair refuses, and 3 is plain text. Of 16 files that makes 8, 4 and 4.
            const QByteArray bytes = i % 4 == 3 ? QByteArray("not a recording")
                    : i % 4 == 2              ? damagedRecording().bytes()
                                              : recordingNeedingRepair();
            make(name + QStringLiteral(".swf"), bytes);
            // The even numbers get an older backup. Among them r02, r06, r10 and r14 fail before a
            // backup is made and never come to the question, which leaves r00, r04, r08 and r12 to
            // ask about.
            if (i % 2 == 0)
                make(name + QStringLiteral("_bk.swf"), "older backup");
        }
        Sonarell window;
        window.setJobs(jobs);
        // Later files come to their question first, unless the run keeps to
        // the list's order.
        window.setFileProcedure([](const QString &file, const FixOptions &options) {
            // r00 sleeps 4 * 16 = 64 ms and r15 just 4 ms, so with four jobs the later files of a
            // group are ready first. Analysis is not slowed down.
            if (options.mode == FixMode::Repair)
                QThread::msleep(ulong(4 * (16 - QFileInfo(file).baseName().mid(1).toInt())));
            return fixFile(file, options);
        });
        listAndWait(window, path(folder));
        QStringList questions;
        QList<QMessageBox::StandardButton> answers { QMessageBox::Yes, QMessageBox::No, QMessageBox::YesToAll };
        runFix(window, [&](QMessageBox *box) {
            // The backup question has the Warning icon and the count box has not. When the three
            // answers are used up, a further question would fall through to the first button and
            // show up in the statuses.
            if (box->icon() == QMessageBox::Warning && !answers.isEmpty()) {
                questions << box->text();
                box->button(answers.takeFirst())->click();
                return;
            }
            box->buttons().constFirst()->click();
        });
        QVERIFY(answers.isEmpty());
        statuses.insert(jobs, rowTexts(window, 1));
        asked.insert(jobs, questions);
    }
    QCOMPARE(statuses[1].size(), 16);
    QCOMPARE(statuses[4], statuses[1]);
    // r04 was answered No; the others that need repair are repaired.
    QCOMPARE(statuses[1].at(4), QStringLiteral("Could not back up"));
    // Of the eight files that need repair, r00, r01, r04, r05, r08, r09, r12 and r13, all but r04
    // are repaired.
    QCOMPARE(statuses[1].count(QStringLiteral("Fixed")), 7);
    // Asked about r00, r04 and r08 in that order; Yes to All at r08 answered
    // r12.
    QCOMPARE(asked[1].size(), 3);
    for (int i = 0; i < 3; ++i)
        QVERIFY2(asked[1].at(i).contains(QStringLiteral("r%1_bk.swf").arg(i * 4, 2, 10, QLatin1Char('0'))),
                 qPrintable(asked[1].at(i)));
    // Four jobs have to put the same three questions in the same order as one job, although the
    // files reach them in a different order.
    QCOMPARE(asked[4], asked[1]);
}

void TestFileList::answersToAll()
{
    QFETCH(QList<int>, clicks);
    QFETCH(QStringList, statuses);

    for (const char *name : { "a", "b", "c" }) {
        make(QStringLiteral("%1.swf").arg(QLatin1String(name)), recordingNeedingRepair());
        make(QStringLiteral("%1_bk.swf").arg(QLatin1String(name)), "older backup");
    }
    Sonarell window;
    // No scripted question is set here, so the window's own box comes up. The three backups lie
    // beside their originals and are left out, which makes three rows for six files.
    listAndWait(window, m_dir->path());
    QCOMPARE(rowTexts(window, 1), QStringList({ "Not fixed", "Not fixed", "Not fixed" }));

    QList<int> left = clicks;
    const QList<SeenBox> boxes = runFix(window, [&](QMessageBox *box) {
        // Takes one answer per question, in order. That left ends up empty shows that no question
        // was missing, and the count of boxes below shows that none was too many.
        if (box->icon() == QMessageBox::Warning && !left.isEmpty())
            box->button(QMessageBox::StandardButton(left.takeFirst()))->click();
        else
            box->buttons().constFirst()->click();
    });
    QVERIFY(left.isEmpty());
    QCOMPARE(boxes.size(), clicks.size() + 1); // and the count box
    QCOMPARE(rowTexts(window, 1), statuses);
    // A repaired file must have its unrepaired bytes in the backup, in place of the older one. A
    // declined one must still have the older backup untouched.
    for (qsizetype i = 0; i < statuses.size(); ++i) {
        const QString backup = path(QStringLiteral("%1_bk.swf").arg(QLatin1Char(char('a' + i))));
        QCOMPARE(readFile(backup), statuses.at(i) == QLatin1String("Fixed") ? recordingNeedingRepair()
                                                                              : QByteArray("older backup"));
    }
}

void TestFileList::questionComesUpInFront_data()
{
    QTest::addColumn<int>("delay"); // of the progress dialog, in ms
    QTest::addColumn<bool>("dialogShown"); // before the question is asked

    QTest::newRow("quick run: in front of the window") << 4 * 3600 * 1000 << false;
    QTest::newRow("long run: in front of the progress dialog") << 0 << true;
    // The dialog must not come up over the open question and hide it.
    QTest::newRow("the dialog falls due while asked: it waits") << 20 << false;
}

// The backup question must never wait unseen behind the window or its
// progress dialog: it is their child, modal to them, and the active window.
void TestFileList::questionComesUpInFront()
{
    QFETCH(int, delay);
    QFETCH(bool, dialogShown);

    Sonarell window;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    window.setProgressDelay(std::chrono::milliseconds(delay));
    // Asks once the progress dialog shows, if it is to show.
    Gate dialogUp;
    if (!dialogShown)
        dialogUp.open();
    // Analysis answers at once, so listing is not held up. A repair waits on its worker thread for
    // the gate and then asks, which makes the moment of the question, before or after the dialog,
    // the test's choice.
    window.setFileProcedure([&dialogUp](const QString &file, const FixOptions &options) {
        FixOutcome outcome;
        outcome.result = NotFixed;
        if (options.mode == FixMode::Repair) {
            dialogUp.wait();
            outcome.result = options.askOverwrite(file) ? Fixed : BackupFailed;
        }
        return outcome;
    });
    make("demo.swf", QByteArray());
    listAndWait(window, path("demo.swf"));

    QTimer poll;
    poll.setInterval(5);
    connect(&poll, &QTimer::timeout, [&] {
        // Opening it again and again does no harm. In the rows without a dialog the gate has been
        // open from the start, so the question comes at once.
        if (shownProgressDialog())
            dialogUp.open();
    });
    poll.start();
    // The progress dialog is gone with the run; the parent is named while
    // the box shows.
    QString parent;
    bool active = false;
    bool dialogVisible = false;
    Qt::WindowModality modality = Qt::NonModal;
    runFix(window, [&](QMessageBox *box) {
        if (box->icon() == QMessageBox::Warning) {
            // Long enough for a dialog due after 20 ms to come up.
            QTest::qWait(200);
            // Looked up as a child of the window and not as the active modal widget, since that is
            // the question box at this moment.
            const auto *progress = window.findChild<QProgressDialog *>();
            dialogVisible = progress && progress->isVisible();
            active = QTest::qWaitForWindowActive(box);
            modality = box->windowModality();
            QWidget *const boxParent = box->parentWidget();
            if (boxParent == &window)
                parent = QStringLiteral("window");
            else if (qobject_cast<QProgressDialog *>(boxParent) && boxParent->parentWidget() == &window
                     && boxParent->isVisible())
                parent = QStringLiteral("progress dialog");
        }
        box->buttons().constFirst()->click();
    });
    // With a delay of 20 ms the dialog falls due while the question is open. It must still be out
    // of sight after the 200 ms, and the question must belong to the window.
    QCOMPARE(parent, dialogShown ? QStringLiteral("progress dialog") : QStringLiteral("window"));
    QCOMPARE(dialogVisible, dialogShown);
    QVERIFY2(active, "the question is not the active window");
    QCOMPARE(modality, Qt::WindowModal);
}

void TestFileList::restoreOriginal_data()
{
    QTest::addColumn<QByteArray>("backup"); // empty: the one the repair made
    QTest::addColumn<bool>("removeBackup");
    QTest::addColumn<bool>("restored");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("backupAfter");

    QTest::newRow("bytes back, backup kept") << QByteArray() << false << true << "Not fixed" << true;
    QTest::newRow("bytes back, backup removed") << QByteArray() << true << true << "Not fixed" << false;
    QTest::newRow("a backup that is no recording is refused")
            << QByteArray("a shopping list") << false << false << "Fixed" << true;
}

// Restore Original undoes a repair made with a backup and reads the file
// again; the backup goes only when the user ticks it.
void TestFileList::restoreOriginal()
{
    QFETCH(QByteArray, backup);
    QFETCH(bool, removeBackup);
    QFETCH(bool, restored);
    QFETCH(QString, status);
    QFETCH(bool, backupAfter);

    make("demo.swf", recordingNeedingRepair());
    Sonarell window;
    listAndWait(window, path("demo.swf"));
    auto *restore = window.findChild<QPushButton *>(QStringLiteral("restore"));
    auto *list = window.findChild<QTreeWidget *>(QStringLiteral("listFiles"));
    list->setCurrentItem(list->topLevelItem(0));
    QVERIFY(!restore->isEnabled());
    runFix(window);
    const QByteArray repaired = readFile(path("demo.swf"));
    QVERIFY(repaired != recordingNeedingRepair());
    // Replaces the good backup the repair has just made, to see that Restore Original checks what
    // it is about to put back.
    if (!backup.isEmpty())
        make("demo_bk.swf", backup);
    // The row is chosen afresh once the backup is in its final state, and the button is looked at
    // after that.
    list->setCurrentItem(nullptr);
    list->setCurrentItem(list->topLevelItem(0));
    QVERIFY(restore->isEnabled());

    const QList<SeenBox> boxes = closingMessageBoxes(
            [&] {
                window.restore();
                QVERIFY(untilIdle(window));
            },
            [&](QMessageBox *box) {
                // The question has the check box for removing the backup; the notice that
                // something could not be put back has none. The tick is set before Yes, as that
                // click ends the box.
                if (box->checkBox()) {
                    box->checkBox()->setChecked(removeBackup);
                    box->button(QMessageBox::Yes)->click();
                } else {
                    box->buttons().constFirst()->click();
                }
            });
    QCOMPARE(boxes.at(0).text, QStringLiteral("Put back the original of \"demo.swf\" from its backup \"demo_bk.swf\"?"));
    QCOMPARE(boxes.size(), restored ? 1 : 2);
    if (!restored)
        QCOMPARE(boxes.at(1).text, QStringLiteral("Not every original could be put back."));
    QCOMPARE(readFile(path("demo.swf")), restored ? recordingNeedingRepair() : repaired);
    QCOMPARE(rowTexts(window, 1), QStringList { status });
    // The window's entry has to change along with the row. When the backup is refused, both keep
    // the result of the repair, and the file keeps its repaired bytes.
    QCOMPARE(window.files().at(0).status(), restored ? NotFixed : Fixed);
    QCOMPARE(QFile::exists(path("demo_bk.swf")), backupAfter);
    // The button follows the backup on disk and not the status of the file: it stays on after a
    // restore that kept the backup.
    QCOMPARE(restore->isEnabled(), backupAfter);
}

void TestFileList::removeManySelectedRows_data()
{
    QTest::addColumn<QString>("how"); // "Ctrl+A", "ranges" or "Clear List"
    // A flat list of pairs, both ends included: 0, 4999, 5001, 9999 selects all rows but 5000. The
    // list left is written in the same way.
    QTest::addColumn<QList<int>>("ranges"); // first and last row of each selected range
    QTest::addColumn<QList<int>>("left");   // first and last row of each range that stays
    QTest::addColumn<int>("removals");      // changes of the model that removed rows

    QTest::newRow("Ctrl+A and Delete: one change") << "Ctrl+A" << QList<int>() << QList<int>() << 1;
    QTest::newRow("one range in the middle: one change")
            << "ranges" << QList<int> { 100, 9899 } << QList<int> { 0, 99, 9900, 9999 } << 1;
    QTest::newRow("two ranges: one change each")
            << "ranges" << QList<int> { 0, 4999, 5001, 9999 } << QList<int> { 5000, 5000 } << 2;
    QTest::newRow("Clear List") << "Clear List" << QList<int>() << QList<int>() << 1;
}

// Thousands of selected rows go at once, in a change of the list's model
// per run of adjacent rows, never a rebuild per row.
void TestFileList::removeManySelectedRows()
{
    QFETCH(QString, how);
    QFETCH(QList<int>, ranges);
    QFETCH(QList<int>, left);
    QFETCH(int, removals);

    constexpr int rowCount = 10000;
    QStringList paths;
    for (int i = 0; i < rowCount; ++i) {
        paths << path(QStringLiteral("empty-%1.swf").arg(i));
        QVERIFY(writeFile(paths.constLast(), QByteArray()));
    }
    Sonarell window;
    window.addPaths(paths);
    QVERIFY(untilIdle(window));
    QCOMPARE(window.files().size(), rowCount);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    auto *list = window.findChild<QTreeWidget *>(QStringLiteral("listFiles"));
    list->setFocus();
    int removed = 0;
    int rebuilt = 0;
    // Connected after the files were listed, so that their insertion is not counted. A reset, or
    // rows put in again, would mean that the list was built anew and not cut.
    connect(list->model(), &QAbstractItemModel::rowsRemoved, [&removed] { ++removed; });
    connect(list->model(), &QAbstractItemModel::modelReset, [&rebuilt] { ++rebuilt; });
    connect(list->model(), &QAbstractItemModel::rowsInserted, [&rebuilt] { ++rebuilt; });
    if (how == QLatin1String("Ctrl+A")) {
        QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(list->selectionModel()->selectedRows().size(), rowCount);
        QTest::keyClick(list, Qt::Key_Delete);
    } else if (how == QLatin1String("Clear List")) {
        QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("clear")), Qt::LeftButton);
    } else {
        QItemSelection selection;
        // Takes the numbers two at a time, the first and last row of a range, and selects both
        // columns of it.
        for (qsizetype i = 0; i + 1 < ranges.size(); i += 2)
            selection.select(list->model()->index(ranges.at(i), 0), list->model()->index(ranges.at(i + 1), 1));
        list->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("remove")), Qt::LeftButton);
    }
    // Clearing the list may be done by a reset of the model or by removing all rows. Either counts
    // as the one change expected there, while for Remove and Delete a reset is a failure.
    QCOMPARE(removed + (how == QLatin1String("Clear List") ? rebuilt : 0), removals);
    if (how != QLatin1String("Clear List"))
        QCOMPARE(rebuilt, 0);
    QStringList expected;
    // Both ends belong to the range, hence the + 1: the pair 0, 99 takes 100 paths, and 5000, 5000
    // takes one.
    for (qsizetype i = 0; i + 1 < left.size(); i += 2)
        expected += paths.mid(left.at(i), left.at(i + 1) - left.at(i) + 1);
    QCOMPARE(rowTexts(window, 0), expected);
    QStringList listed;
    for (const FileEntry &entry : window.files())
        listed << entry.path;
    QCOMPARE(listed, expected);
}

void TestFileList::closingAfterARepairAsks_data()
{
    QTest::addColumn<bool>("repair");
    QTest::addColumn<bool>("clearFirst");
    // 0 where no question is expected, so nothing would be clicked for it.
    QTest::addColumn<int>("answer"); // the button of the question, if one comes
    QTest::addColumn<int>("questions");
    QTest::addColumn<bool>("closed");

    QTest::newRow("files listed, no repair: closes unasked") << false << false << 0 << 0 << true;
    QTest::newRow("after a repair, Cancel keeps the window")
            << true << false << int(QMessageBox::Cancel) << 1 << false;
    QTest::newRow("after a repair, Close closes") << true << false << int(QMessageBox::Close) << 1 << true;
    QTest::newRow("after a repair and Clear List: unasked") << true << true << 0 << 0 << true;
}

// Escape ends the program when there is nothing to lose; the results of a
// repair are not thrown away unasked.
void TestFileList::closingAfterARepairAsks()
{
    QFETCH(bool, repair);
    QFETCH(bool, clearFirst);
    QFETCH(int, answer);
    QFETCH(int, questions);
    QFETCH(bool, closed);

    Sonarell window;
    // Used in all rows to get three files listed as needing repair. Whether they are then repaired
    // is up to the repair column.
    prepareRun(window, QStringLiteral("repair"));
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    if (repair)
        runFix(window);
    if (clearFirst)
        window.clear();
    // There is no wait in the action: the question has to come up while the key press is being
    // handled, and the window is open or closed by the time the call returns.
    const QList<SeenBox> boxes = closingMessageBoxes([&] { QTest::keyClick(&window, Qt::Key_Escape); },
                                                     [&](QMessageBox *box) {
                                                         box->button(QMessageBox::StandardButton(answer))->click();
                                                     });
    QCOMPARE(boxes.size(), questions);
    QCOMPARE(window.isVisible(), !closed);
}

void TestFileList::contextMenu_data()
{
    QTest::addColumn<bool>("backup");
    QTest::addColumn<QString>("action"); // triggered; empty: the menu is closed
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("a file without backup: nothing to restore") << false << QString()
                                                               << QStringList { "a.swf", "b.swf" };
    QTest::newRow("a file with a backup") << true << QString() << QStringList { "a.swf", "b.swf" };
    QTest::newRow("Remove takes the row") << false << "Remove" << QStringList { "b.swf" };
}

// A right click on a row offers what can be done with its file; Restore
// Original only where there is a backup to restore.
void TestFileList::contextMenu()
{
    QFETCH(bool, backup);
    QFETCH(QString, action);
    QFETCH(QStringList, rows);

    make("a.swf", recordingNeedingRepair());
    make("b.swf", recordingNeedingRepair());
    if (backup)
        make("a_bk.swf", recordingNeedingRepair());
    Sonarell window;
    window.addPaths({ path("a.swf"), path("b.swf") });
    QVERIFY(untilIdle(window));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *list = window.findChild<QTreeWidget *>(QStringLiteral("listFiles"));
    list->setCurrentItem(list->topLevelItem(0));

    QStringList offered;
    QStringList enabled;
    QTimer poll;
    poll.setInterval(5);
    // An open menu is a popup and not a modal widget, so it is looked for with
    // activePopupWidget(). It runs an event loop of its own inside the emit below, which this
    // timer serves.
    connect(&poll, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible())
            return;
        QAction *chosen = nullptr;
        for (QAction *item : menu->actions()) {
            offered << item->text();
            if (item->isEnabled())
                enabled << item->text();
            if (item->text() == action)
                chosen = item;
        }
        // Closed in the same turn that recorded it, so that its entries are not added a second
        // time. The chosen action is triggered after that, when the menu no longer holds the
        // input.
        menu->close();
        if (chosen)
            chosen->trigger();
    });
    poll.start();
    // Stands for the right click: the list's signal is sent by hand, with the middle of the first
    // row as the place.
    emit list->customContextMenuRequested(list->visualItemRect(list->topLevelItem(0)).center());

    QCOMPARE(offered, QStringList({ "Show in Folder", "Open", "Restore Original", "Remove" }));
    QCOMPARE(enabled.contains(QStringLiteral("Restore Original")), backup);
    QCOMPARE(relativeRows(window), rows);
}

// A desktop without a program for the file says so, and offers its path.
void TestFileList::openWithoutAProgramSaysSo()
{
    make("a.swf", recordingNeedingRepair());
    Sonarell window;
    listAndWait(window, path("a.swf"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *list = window.findChild<QTreeWidget *>(QStringLiteral("listFiles"));
    list->setCurrentItem(list->topLevelItem(0));

    QTimer poll;
    poll.setInterval(5);
    connect(&poll, &QTimer::timeout, [&] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget()); menu && menu->isVisible()) {
            menu->close();
            for (QAction *item : menu->actions()) {
                if (item->text() == QLatin1String("Open"))
                    item->trigger();
            }
        }
    });
    poll.start();
    // Emptied first, so that the path found there at the end can only have come from the button of
    // this box.
    QGuiApplication::clipboard()->clear();
    const QList<SeenBox> boxes = closingMessageBoxes(
            [&] {
                emit list->customContextMenuRequested(list->visualItemRect(list->topLevelItem(0)).center());
                // The message may come up after the menu is gone and the emit has returned. These
                // 100 ms keep the timer that closes boxes alive for it.
                QTest::qWait(100);
            },
            [](QMessageBox *box) {
                for (QAbstractButton *button : box->buttons()) {
                    if (button->text() == QLatin1String("&Copy Path"))
                        button->click();
                }
            });
    if (boxes.isEmpty())
        QSKIP("this desktop has a program that opens SWF files");
    QCOMPARE(boxes.at(0).text, QStringLiteral("No program on this desktop opens \"%1\".").arg(path("a.swf")));
    QCOMPARE(QGuiApplication::clipboard()->text(), path("a.swf"));
}

void TestFileList::progressBarEndsOnlyWithTheRun_data()
{
    QTest::addColumn<int>("ordinal");
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("percentWritten");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("maximum");

    QTest::newRow("the only file, half written") << 0 << 1 << 50 << 50 << 100;
    // The bar counts 100 steps per file: files before this one times 100, plus the percent
    // written, but never more than one short of the maximum. Here 0 + 100 would be the end, so it
    // stands at 99; for the last of three 200 + 100 becomes 299 of 300.
    QTest::newRow("the only file, written to its end") << 0 << 1 << 100 << 99 << 100;
    QTest::newRow("the last of three, written to its end") << 2 << 3 << 100 << 299 << 300;
    QTest::newRow("the second of two, not begun") << 1 << 2 << 0 << 100 << 200;
}

// A file written to its last byte still has its check and its commit ahead:
// the bar stands short of its end until the run is over, and the dialog names
// the file whose bytes it counts.
void TestFileList::progressBarEndsOnlyWithTheRun()
{
    QFETCH(int, ordinal);
    QFETCH(int, files);
    QFETCH(int, percentWritten);
    QFETCH(int, value);
    QFETCH(int, maximum);

    QWidget window;
    WorkProgress progress(&window, WorkProgress::Work::Repairing, std::chrono::milliseconds(0));
    // The first file's line comes at once; what follows within the next
    // moment of updates.
    progress.started(0, files, QStringLiteral("first.swf"));
    progress.started(ordinal, files, QStringLiteral("this.swf"));
    // The total is 100 KiB, so the number of KiB written is the percentage itself: 50 gives 51,200
    // of 102,400 bytes.
    progress.bytesWritten(qint64(percentWritten) * 1024, 100 * 1024);
    auto *bar = progress.dialog()->findChild<QProgressBar *>();
    QVERIFY(bar);
    // The bar takes the new numbers with a short delay, so the test waits for the value. The
    // maximum and the name of the file are up to date by then.
    QTRY_COMPARE(bar->value(), value);
    QCOMPARE(bar->maximum(), maximum);
    QVERIFY(progress.dialog()->labelText().contains(QStringLiteral("this.swf")));
}

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    application.setAttribute(Qt::AA_Use96Dpi, true);
    TestFileList test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_filelist.moc"
