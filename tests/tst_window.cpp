// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/appicon.h"
#include "app/sonarell.h"
#include "app/startup.h"
#include "support/markingtranslator.h"
#include "repair/repairfile.h"
#include "support/mp3builder.h"
#include "support/swfbuilder.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QMetaEnum>
#include <QMetaMethod>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSpacerItem>
#include <QTemporaryDir>
#include <QSet>
#include <QShortcut>
#include <QKeySequence>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QTreeWidget>

#include <atomic>
#include <csignal>
#include <functional>
#include <vector>

namespace {

const QList<QSize> iconSizes { { 16, 16 }, { 24, 24 }, { 32, 32 }, { 48, 48 } };

QString policyName(QSizePolicy::Policy policy)
{
    return QString::fromLatin1(QMetaEnum::fromType<QSizePolicy::Policy>().valueToKey(policy));
}

QString describeLayoutHeader(const QLayout *layout)
{
    const QMargins margins = layout->contentsMargins();
    return QStringLiteral("%1 %2, spacing %3, margins %4 %5 %6 %7")
            .arg(QString::fromLatin1(layout->metaObject()->className()), layout->objectName())
            .arg(layout->spacing())
            .arg(margins.left())
            .arg(margins.top())
            .arg(margins.right())
            .arg(margins.bottom());
}

// The layout tree as an outline, one line per item, indented by depth: a
// failing comparison then shows where the window's shape differs.
void describeLayoutItems(const QBoxLayout *layout, int depth, QStringList &lines)
{
    const QString indent(depth * 2, QLatin1Char(' '));
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *const item = layout->itemAt(i);
        QString line;
        if (const QWidget *widget = item->widget()) {
            line = QStringLiteral("%1 %2").arg(QString::fromLatin1(widget->metaObject()->className()),
                                               widget->objectName());
        } else if (const QLayout *child = item->layout()) {
            line = describeLayoutHeader(child);
        } else if (QSpacerItem *spacer = item->spacerItem()) {
            const QSize hint = spacer->sizeHint();
            line = QStringLiteral("spacer %1x%2 %3/%4")
                           .arg(hint.width())
                           .arg(hint.height())
                           .arg(policyName(spacer->sizePolicy().horizontalPolicy()),
                                policyName(spacer->sizePolicy().verticalPolicy()));
        }
        if (layout->stretch(i) != 0)
            line += QStringLiteral(", stretch %1").arg(layout->stretch(i));
        if (item->alignment() != Qt::Alignment())
            line += QStringLiteral(", aligned %1").arg(int(item->alignment()));
        lines << indent + line;

        if (const auto *child = qobject_cast<const QBoxLayout *>(item->layout()))
            describeLayoutItems(child, depth + 1, lines);
    }
}

QStringList describeLayout(const QLayout *layout)
{
    QStringList lines { describeLayoutHeader(layout) };
    if (const auto *box = qobject_cast<const QBoxLayout *>(layout))
        describeLayoutItems(box, 1, lines);
    return lines;
}

QString textOf(const Sonarell &window, const QString &target)
{
    if (target == QLatin1String("window title"))
        return window.windowTitle();
    const auto *list = window.findChild<QTreeWidget *>(QStringLiteral("listFiles"));
    if (target == QLatin1String("listFiles column 0"))
        return list->headerItem()->text(0);
    if (target == QLatin1String("listFiles column 1"))
        return list->headerItem()->text(1);
    const QWidget *widget = window.findChild<QWidget *>(target);
    // The text as it shows: a mnemonic's '&' is drawn as the underline of
    // the letter after it.
    return widget ? widget->property("text").toString().remove(QLatin1Char('&'))
                  : QStringLiteral("<no widget %1>").arg(target);
}

Sonarell *shownWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<Sonarell *>(widget); window && window->isVisible())
            return window;
    }
    return nullptr;
}

} // namespace

class TestWindow : public QObject
{
    Q_OBJECT

public:
    // The application object was made with these as its command-line
    // arguments, the way a user might start "sonarell recording.swf folder".
    TestWindow(QString argumentFile, QString argumentFolder)
        : m_argumentFile(std::move(argumentFile))
        , m_argumentFolder(std::move(argumentFolder))
    {
    }

private slots:
    void initTestCase();

    void widgetTree();
    void texts_data();
    void texts();
    void tabOrderIsFixed_data();
    void tabOrderIsFixed();
    void mnemonicsAndAccessibleNames();
    void fitsSmallScreens_data();
    void fitsSmallScreens();
    void keys_data();
    void keys();
    void startingState();
    void windowShowsTheWholeExplanation();
    void publicSlots();
    void buttonConnections_data();
    void buttonConnections();
    void iconHasFourSizes();

    void escapeEndsTheEventLoop();
    void closeButtonEndsTheEventLoop();
    void argumentsAreListedAtStart();
    void programWithFileArgumentsKeepsRunning();
    void signalEndsTheRunThenTheProgram_data();
    void signalEndsTheRunThenTheProgram();

private:
    // Runs the program's start-up function; whileShown gets the visible
    // window once the event loop runs and must end it. Returns the exit code.
    int runProgram(const std::function<void(Sonarell &)> &whileShown);

    const QString m_argumentFile;
    const QString m_argumentFolder;
    QByteArray m_argumentFileBytes;
    QDateTime m_argumentFileModified;
};

void TestWindow::initTestCase()
{
    m_argumentFileBytes = SwfBuilder().recorderInfo("05.0.1").showFrame().end().bytes();
    QVERIFY(writeFile(m_argumentFile, m_argumentFileBytes));
    m_argumentFileModified = QFileInfo(m_argumentFile).lastModified();
    QVERIFY(QCoreApplication::arguments().contains(m_argumentFile));
}

void TestWindow::widgetTree()
{
    const Sonarell window;

    const QStringList expected {
        "QVBoxLayout vboxLayout, spacing 6, margins 11 11 11 11",
        "  QLabel label_2",
        "  QHBoxLayout hboxLayout, spacing 6, margins 0 0 0 0",
        "    QLabel label",
        "    spacer 40x20 Expanding/Minimum",
        "    QPushButton add",
        "    QPushButton addFolder",
        "    QPushButton remove",
        "    QPushButton clear",
        "  QTreeWidget listFiles",
        "  QLabel countText",
        "  QWidget details",
        "  QHBoxLayout hboxLayout1, spacing 6, margins 0 0 0 0",
        "    QPushButton restore",
        "    spacer 251x17 Expanding/Minimum",
        "    QCheckBox createBackup",
        "  QHBoxLayout hboxLayout2, spacing 6, margins 0 0 0 0",
        "    QPushButton help",
        "    spacer 40x20 Expanding/Minimum",
        "    QPushButton fix",
        "    spacer 40x20 Expanding/Minimum",
    };
    QVERIFY(window.layout());
    QCOMPARE(describeLayout(window.layout()), expected);

    // Every widget belongs to the window itself, in the order the form made them.
    QStringList children;
    for (const QWidget *child : window.findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        children << child->objectName();
    const QStringList creationOrder { "label_2",   "label",     "add",     "addFolder", "remove",
                                      "clear",     "listFiles", "countText", "details", "restore",
                                      "createBackup", "help",   "fix" };
    QCOMPARE(children, creationOrder);
}

void TestWindow::texts_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("text");

    QTest::newRow("title") << "window title" << "Sonarell";
    QTest::newRow("explanation")
            << "label_2"
            << "This app will fix garbled audio from Capturon SWF videos.  Drag a SWF file or a folder to "
               "the list below, and then click \"Fix Audio\".";
    QTest::newRow("list caption") << "label" << "Capturon SWF video files to fix:";
    QTest::newRow("add") << "add" << "Add...";
    QTest::newRow("add folder") << "addFolder" << "Add Folder...";
    QTest::newRow("remove") << "remove" << "Remove";
    QTest::newRow("clear") << "clear" << "Clear List";
    QTest::newRow("restore") << "restore" << "Restore Original";
    QTest::newRow("first column") << "listFiles column 0" << "Filename";
    QTest::newRow("second column") << "listFiles column 1" << "Status";
    QTest::newRow("backup") << "createBackup" << "Create Backup";
    QTest::newRow("fix") << "fix" << "Fix Audio";
    QTest::newRow("help") << "help" << "Help";
}

void TestWindow::texts()
{
    QFETCH(QString, target);
    QFETCH(QString, text);

    QCOMPARE(textOf(Sonarell(), target), text);

    // The same text must come out of the lookup in the form's context.
    MarkingTranslator translator("SonarellClass");
    QCoreApplication::installTranslator(&translator);
    const QString translated = textOf(Sonarell(), target);
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(translated, QLatin1Char('[') + text + QLatin1Char(']'));
}

void TestWindow::tabOrderIsFixed_data()
{
    QTest::addColumn<bool>("restoreOn");
    QTest::addColumn<QStringList>("expected"); // from "Add..." round to it again

    // Fix Audio comes right after the list, whether or not Restore Original
    // can act: Tab from the list, then Space, always repairs.
    QTest::newRow("every button on") << true
                                     << QStringList { "addFolder", "remove",       "clear",   "listFiles", "fix",
                                                      "createBackup", "restore", "help", "add" };
    QTest::newRow("Restore Original off") << false
                                          << QStringList { "addFolder", "remove", "clear", "listFiles", "fix",
                                                           "createBackup", "help", "add" };
}

void TestWindow::tabOrderIsFixed()
{
    QFETCH(bool, restoreOn);
    QFETCH(QStringList, expected);

    Sonarell window;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // The buttons with nothing to act on in an empty window are off, and Tab
    // passes them over; switched on, each takes its place.
    for (QPushButton *button : window.findChildren<QPushButton *>())
        button->setEnabled(button->objectName() != QLatin1String("restore") || restoreOn);

    auto *add = window.findChild<QPushButton *>(QStringLiteral("add"));
    add->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), add);
    // Tab goes round once and comes back; the labels are passed over.
    QStringList visited;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(visited, expected);
}

// Every control can be reached from the keyboard by a letter of its own,
// and tells a screen reader what it is and does.
void TestWindow::mnemonicsAndAccessibleNames()
{
    const Sonarell window;
    QSet<QChar> letters;
    QStringList controls;
    for (const QAbstractButton *button : window.findChildren<QAbstractButton *>()) {
        const QString text = button->text();
        const qsizetype at = text.indexOf(QLatin1Char('&'));
        QVERIFY2(at >= 0 && at + 1 < text.size(), qPrintable(text));
        const QChar letter = text.at(at + 1).toLower();
        QVERIFY2(!letters.contains(letter), qPrintable(QStringLiteral("%1 shares its letter").arg(text)));
        letters.insert(letter);
        controls << button->objectName();
    }
    const auto *caption = window.findChild<QLabel *>(QStringLiteral("label"));
    QCOMPARE(caption->buddy(), window.findChild<QWidget *>(QStringLiteral("listFiles")));
    QVERIFY(!letters.contains(caption->text().at(caption->text().indexOf(QLatin1Char('&')) + 1).toLower()));
    QCOMPARE(controls.size(), 8);

    for (const QWidget *widget : window.findChildren<QWidget *>()) {
        if (!widget->focusPolicy() || qobject_cast<const QLabel *>(widget) || widget->objectName().isEmpty()
            || widget->window() != &window || widget->parentWidget() != &window)
            continue;
        QVERIFY2(!widget->accessibleName().isEmpty(), qPrintable(widget->objectName()));
        QVERIFY2(!widget->accessibleDescription().isEmpty(), qPrintable(widget->objectName()));
    }
}

void TestWindow::keys_data()
{
    QTest::addColumn<QKeySequence>("key");
    QTest::addColumn<QString>("box"); // the title of the box it opens; empty: none

    QTest::newRow("Enter in the list opens nothing") << QKeySequence(Qt::Key_Return) << QString();
    QTest::newRow("F1: help") << QKeySequence(Qt::Key_F1) << "About Sonarell";
}

// No button is the default: Enter on a row must not start a dialog.
void TestWindow::keys()
{
    QFETCH(QKeySequence, key);
    QFETCH(QString, box);

    Sonarell window;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    for (const QPushButton *button : window.findChildren<QPushButton *>())
        QVERIFY2(!button->autoDefault() && !button->isDefault(), qPrintable(button->objectName()));
    auto *list = window.findChild<QTreeWidget *>(QStringLiteral("listFiles"));
    list->setFocus();

    QString seen;
    QString text;
    QTimer::singleShot(200, [&] {
        if (auto *shown = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            seen = shown->windowTitle();
            text = shown->text();
            shown->reject();
        } else if (QWidget *other = QApplication::activeModalWidget()) {
            seen = other->metaObject()->className();
            other->close();
        }
    });
    QTest::keySequence(list, key);
    QTest::qWait(300);
    QCOMPARE(seen, box);
    if (!box.isEmpty())
        QCOMPARE(text, QStringLiteral("Sonarell " SONARELL_VERSION));
    QVERIFY(window.isVisible());

    // The keys of the common actions are there, each once.
    QList<QKeySequence> keys;
    for (const QShortcut *shortcut : window.findChildren<QShortcut *>())
        keys << shortcut->key();
    for (const QKeySequence &wanted : { QKeySequence(QKeySequence::Open), QKeySequence(QKeySequence::Refresh),
                                        QKeySequence(QKeySequence::HelpContents), QKeySequence(QKeySequence::Delete) })
        QCOMPARE(keys.count(wanted), 1);
}

void TestWindow::fitsSmallScreens_data()
{
    QTest::addColumn<QSize>("size"); // in device-independent pixels, at a scale of 1

    // 1366x768 at 200 %, less a title bar and a panel; and a small window.
    QTest::newRow("1366x768 at 200 %") << QSize(1366 / 2, 768 / 2 - 40);
    QTest::newRow("640x480") << QSize(640, 480);
}

// Every control stays on screen and usable in a small window; run again
// with QT_SCALE_FACTOR=2 (tst_window_scaled), where the toolkit lays the
// window out for twice the pixels.
void TestWindow::fitsSmallScreens()
{
    QFETCH(QSize, size);

    // Filled, as in use: a long name, the details and the plot.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString recording = dir.filePath(QString(120, QLatin1Char('n')) + QStringLiteral(".swf"));
    QVERIFY(writeFile(recording, SwfBuilder()
                                         .recorderInfo("04.2.1")
                                         .soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100)
                                         .soundBlock(mp3Frames(0, 1))
                                         .showFrame()
                                         .soundBlock(mp3Frames(1, 6))
                                         .showFrame()
                                         .end()
                                         .bytes()));
    Sonarell window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.addPath(recording);
    QTRY_VERIFY(!window.isBusy());
    auto *list = window.findChild<QTreeWidget *>(QStringLiteral("listFiles"));
    const int listHeight = list->height();
    list->setCurrentItem(list->topLevelItem(0));
    QTRY_VERIFY(window.findChild<QWidget *>(QStringLiteral("driftPlot"))->isVisible());
    // The details and the plot appear in room kept for them.
    QCOMPARE(list->height(), listHeight);
    // The explanation wraps, so the height the window needs depends on its
    // width.
    const int leastWidth = window.minimumSizeHint().width();
    const int leastHeight = window.layout()->hasHeightForWidth()
            ? window.layout()->minimumHeightForWidth(size.width())
            : window.minimumSizeHint().height();
    QVERIFY2(leastWidth <= size.width() && leastHeight <= size.height(),
             qPrintable(QStringLiteral("the window needs %1x%2").arg(leastWidth).arg(leastHeight)));
    window.resize(size);
    QCoreApplication::processEvents();
    QCOMPARE(window.size(), size);
    const QRect inside = window.rect();
    for (const QWidget *control : window.findChildren<QWidget *>()) {
        if (!control->isVisibleTo(&window) || control->parentWidget() != &window)
            continue;
        const QRect placed(control->mapTo(&window, QPoint(0, 0)), control->size());
        QVERIFY2(inside.contains(placed), qPrintable(control->objectName()));
        if (qobject_cast<const QAbstractButton *>(control) || qobject_cast<const QLabel *>(control))
            QVERIFY2(control->width() >= control->minimumSizeHint().width(), qPrintable(control->objectName()));
    }
    // The explanation wraps rather than setting the window's width.
    QVERIFY(window.findChild<QLabel *>(QStringLiteral("label_2"))->wordWrap());
}

void TestWindow::startingState()
{
    const Sonarell window;

    QCOMPARE(window.objectName(), QStringLiteral("SonarellClass"));
    QCOMPARE(window.windowType(), Qt::Dialog);
    QVERIFY(!window.parentWidget());
    QVERIFY(!window.isModal());
    QVERIFY(window.acceptDrops());
    QCOMPARE(window.size(), QSize(689, 466));
    QCOMPARE(window.sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    QCOMPARE(window.sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(window.sizePolicy().hasHeightForWidth(), QWidget().sizePolicy().hasHeightForWidth());

    QVERIFY(window.findChild<QCheckBox *>(QStringLiteral("createBackup"))->isChecked());

    const auto *list = window.findChild<QTreeWidget *>(QStringLiteral("listFiles"));
    QCOMPARE(list->topLevelItemCount(), 0);
    QCOMPARE(list->columnCount(), 2);
    QVERIFY(!list->rootIsDecorated());
    // Many rows are chosen at once (Shift, Ctrl, Ctrl+A) for Remove and
    // Restore Original.
    QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    QVERIFY(!list->isSortingEnabled());
}

void TestWindow::windowShowsTheWholeExplanation()
{
    Sonarell window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // It wraps in a narrow window, so it is shown whole at any width.
    const auto *explanation = window.findChild<QLabel *>(QStringLiteral("label_2"));
    QVERIFY(explanation->wordWrap());
    QVERIFY2(explanation->height() >= explanation->heightForWidth(explanation->width()),
             "the explanation is cut off");
    QVERIFY(window.width() >= 689);
    QVERIFY(window.height() >= 466);
}

void TestWindow::publicSlots()
{
    const QMetaObject &meta = Sonarell::staticMetaObject;
    QCOMPARE(meta.className(), "Sonarell");
    QCOMPARE(meta.superClass(), &QDialog::staticMetaObject);
    QCOMPARE(meta.propertyCount(), meta.propertyOffset());

    // The buttons' slots, and nothing else, are the class's own methods.
    QStringList own;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        QCOMPARE(method.methodType(), QMetaMethod::Slot);
        QCOMPARE(method.access(), QMetaMethod::Public);
        own << QString::fromLatin1(method.methodSignature());
    }
    const QStringList expected { "fix()",     "add()",          "remove()", "addFolder()",
                                 "clear()",   "restore()",      "analyseAgain()", "help()" };
    QCOMPARE(own, expected);
}

void TestWindow::buttonConnections_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("slot");

    QTest::newRow("Fix Audio") << "fix" << "fix";
    QTest::newRow("Add...") << "add" << "add";
    QTest::newRow("Remove") << "remove" << "remove";
    QTest::newRow("Add Folder...") << "addFolder" << "addFolder";
    QTest::newRow("Clear List") << "clear" << "clear";
    QTest::newRow("Restore Original") << "restore" << "restore";
    QTest::newRow("Help") << "help" << "help";
}

void TestWindow::buttonConnections()
{
    QFETCH(QString, button);
    QFETCH(QString, slot);

    using Slot = void (Sonarell::*)();
    const QList<QPair<QString, Slot>> windowSlots {
        { "fix", &Sonarell::fix },
        { "add", &Sonarell::add },
        { "remove", &Sonarell::remove },
        { "addFolder", &Sonarell::addFolder },
        { "clear", &Sonarell::clear },
        { "restore", &Sonarell::restore },
        { "help", &Sonarell::help },
    };

    // Disconnecting tells whether the connection was there: the button must
    // reach its own slot, none of the others, and the window only once.
    Sonarell window;
    const auto *sender = window.findChild<QPushButton *>(button);
    for (const auto &[name, method] : windowSlots) {
        const bool wasConnected = QObject::disconnect(sender, &QPushButton::clicked, &window, method);
        QVERIFY2(wasConnected == (name == slot), qPrintable(QStringLiteral("%1 -> %2()").arg(button, name)));
    }
    QVERIFY2(!QObject::disconnect(sender, &QPushButton::clicked, &window, nullptr),
             "the button has a further connection to the window");
}

void TestWindow::iconHasFourSizes()
{
    const QIcon icon = sonarellIcon();
    QCOMPARE(icon.availableSizes(), iconSizes);
    for (const QSize &size : iconSizes) {
        const QPixmap image = icon.pixmap(size);
        QVERIFY2(!image.isNull(), "the image is missing from the resources");
        QCOMPARE(image.size(), size);
    }
}

int TestWindow::runProgram(const std::function<void(Sonarell &)> &whileShown)
{
    // Fires once the event loop runs, after the window has been shown and
    // has listed its arguments.
    QTimer started;
    started.setInterval(5);
    connect(&started, &QTimer::timeout, qApp, [&whileShown, &started] {
        Sonarell *window = shownWindow();
        if (!window) {
            QCoreApplication::exit(98);
            return;
        }
        if (window->isBusy())
            return;
        started.stop();
        whileShown(*window);
    });
    started.start();

    // Should the window fail to end the loop, end it here so the test fails
    // instead of hanging.
    QTimer rescue;
    rescue.setSingleShot(true);
    connect(&rescue, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    rescue.start(60 * 1000);

    // Qt would quit by itself when the last window closes; switched off, only
    // the program's own connection can end the loop.
    const bool quitsByItself = QApplication::quitOnLastWindowClosed();
    QApplication::setQuitOnLastWindowClosed(false);
    const int result = runSonarell(*qApp);
    QApplication::setQuitOnLastWindowClosed(quitsByItself);
    return result;
}

void TestWindow::escapeEndsTheEventLoop()
{
    QList<QSize> windowIconSizes;
    const int result = runProgram([&windowIconSizes](Sonarell &window) {
        windowIconSizes = window.windowIcon().availableSizes();
        QTest::keyClick(&window, Qt::Key_Escape);
    });

    QCOMPARE(result, 0);
    QVERIFY(!shownWindow());
    QCOMPARE(windowIconSizes, iconSizes);
}

void TestWindow::closeButtonEndsTheEventLoop()
{
    const int result = runProgram([](Sonarell &window) { window.close(); });

    QCOMPARE(result, 0);
    QVERIFY(!shownWindow());
}

// "sonarell FILE FOLDER" lists the file, and the folder as a drop of it
// would, analysed and nothing more; the recording in the folder is the file
// listed already, and keeps its one row.
void TestWindow::argumentsAreListedAtStart()
{
    QStringList rows;
    QStringList statuses;
    const int result = runProgram([&](Sonarell &window) {
        const auto *list = window.findChild<QTreeWidget *>(QStringLiteral("listFiles"));
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            rows << list->topLevelItem(i)->text(0);
            statuses << list->topLevelItem(i)->text(1);
        }
        window.close();
    });

    QCOMPARE(result, 0);
    // Listed as the system spells paths.
    const QString recording = QDir::toNativeSeparators(QFileInfo(m_argumentFile).absoluteFilePath());
    QCOMPARE(rows, QStringList({ recording }));
    QCOMPARE(statuses, QStringList({ "Fixed" }));
    QCOMPARE(readFile(m_argumentFile), m_argumentFileBytes);
    QCOMPARE(QFileInfo(m_argumentFile).lastModified(), m_argumentFileModified);
}

void TestWindow::programWithFileArgumentsKeepsRunning()
{
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(SONARELL_EXECUTABLE), { m_argumentFile, m_argumentFolder });
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));

    // Nothing ends the program but its window, so it must still be running:
    // an argument taken for a file it cannot use would have ended it early.
    const bool endedOnItsOwn = program.waitForFinished(2000);
    if (!endedOnItsOwn) {
        program.kill();
        program.waitForFinished();
    }
    QVERIFY2(!endedOnItsOwn, program.readAllStandardError().constData());

    QCOMPARE(readFile(m_argumentFile), m_argumentFileBytes);
    QCOMPARE(QFileInfo(m_argumentFile).lastModified(), m_argumentFileModified);
}

void TestWindow::signalEndsTheRunThenTheProgram_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<bool>("asking"); // the signal comes while the backup question is open
#ifdef Q_OS_UNIX
    QTest::newRow("SIGTERM") << int(SIGTERM) << 143 << false;
    QTest::newRow("SIGHUP (logout)") << int(SIGHUP) << 129 << false;
    QTest::newRow("SIGINT (Ctrl+C where it was started)") << int(SIGINT) << 130 << false;
    QTest::newRow("SIGHUP while asking") << int(SIGHUP) << 129 << true;
    QTest::newRow("SIGTERM while asking") << int(SIGTERM) << 143 << true;
#else
    // One row, so that the test says why it does not run.
    QTest::newRow("no POSIX signals") << 0 << 0 << false;
#endif
}

// A shutdown or a logout during a repair: the file in hand is finished, no
// other is started, and the program ends without asking.
void TestWindow::signalEndsTheRunThenTheProgram()
{
    QFETCH(int, signal);
    QFETCH(int, exitStatus);
    QFETCH(bool, asking);
#ifndef Q_OS_UNIX
    Q_UNUSED(signal);
    Q_UNUSED(exitStatus);
    Q_UNUSED(asking);
    QSKIP("a shutdown or logout reaches a Windows program as a window message, not as a POSIX signal");
#endif

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray original = SwfBuilder()
                                        .recorderInfo("04.2.1")
                                        .soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100)
                                        .soundBlock(mp3Frames(0, 2))
                                        .showFrame()
                                        .soundBlock(mp3Frames(2, 2))
                                        .showFrame()
                                        .end()
                                        .bytes();
    QStringList files;
    for (const char *name : { "a.swf", "b.swf", "c.swf" }) {
        files << QDir::toNativeSeparators(dir.filePath(QLatin1String(name)));
        QVERIFY(writeFile(files.constLast(), original));
    }
    // The question about it is answered no, and the file stays as it was.
    const QString backup = QDir::toNativeSeparators(dir.filePath(QStringLiteral("a_bk.swf")));
    if (asking)
        QVERIFY(writeFile(backup, "older backup"));

    std::atomic_int started { 0 };
    std::atomic_int finished { 0 };
    QTimer steps;
    bool fixing = false;
    const int result = runProgram([&](Sonarell &window) {
        window.setJobs(1);
        window.setProgressDelay(std::chrono::hours(4));
        window.setFileProcedure([&](const QString &path, const FixOptions &options) {
            if (options.mode == FixMode::Analyse)
                return fixFile(path, options);
            ++started;
            // Long enough for the signal to come while the file is in hand.
            QThread::msleep(300);
            FixOutcome outcome = fixFile(path, options);
            ++finished;
            return outcome;
        });
        window.addPath(dir.path());
        steps.setInterval(5);
        connect(&steps, &QTimer::timeout, qApp, [&] {
            if (!fixing && !window.isBusy()) {
                fixing = true;
                window.fix();
            } else if (fixing && (asking ? qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) != nullptr
                                         : started.load() == 1)) {
                steps.stop();
                ::raise(signal);
            }
        });
        steps.start();
    });

    QCOMPARE(result, exitStatus);
    QVERIFY(!shownWindow());
    QCOMPARE(started.load(), 1);
    QCOMPARE(finished.load(), 1);
    if (asking) {
        QCOMPARE(readFile(files.at(0)), original);
        QCOMPARE(readFile(backup), QByteArray("older backup"));
    } else {
        QVERIFY(readFile(files.at(0)) != original);
    }
    QCOMPARE(readFile(files.at(1)), original);
    QCOMPARE(readFile(files.at(2)), original);
    QCOMPARE(QDir(dir.path()).entryList({ QStringLiteral(".sonarell-*") }, QDir::Files | QDir::Hidden), QStringList());
}

int main(int argc, char *argv[])
{
    // The application object gets a recording and its folder as arguments,
    // as if the program were started with them; QtTest gets only its own
    // arguments, which it would otherwise take for test names.
    const QTemporaryDir folder;
    const QString recording = folder.filePath(QStringLiteral("recording.swf"));
    QByteArray recordingArgument = QFile::encodeName(recording);
    QByteArray folderArgument = QFile::encodeName(folder.path());

    std::vector<char *> applicationArguments(argv, argv + argc);
    applicationArguments.push_back(recordingArgument.data());
    applicationArguments.push_back(folderArgument.data());
    int applicationArgumentCount = int(applicationArguments.size());
    applicationArguments.push_back(nullptr);

    QApplication application(applicationArgumentCount, applicationArguments.data());
    installZlib();

    TestWindow test(recording, folder.path());
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window.moc"
