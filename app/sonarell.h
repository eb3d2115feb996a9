// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "app/statusnotes.h"
#include "repair/batch.h"
#include "repair/overwritequestion.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>

#include <chrono>
#include <memory>
#include <optional>

class BatchJob;
class DriftPlot;
class QThread;
class QTreeWidgetItem;
class WorkProgress;

namespace Ui {
class SonarellClass;
}

// The program's one window: the explanation line, the list of SWF files with
// their statuses and, under it, what the current file's status means and why
// it failed; "Add...", "Add Folder...", "Remove", "Clear List", "Restore
// Original", "Create Backup" and "Fix Audio".
//
// Its widgets come from the Designer form sonarell.ui and are children of the
// window; m_ui only holds pointers to them, by the object names of the form
// (listFiles, createBackup, ...). The window is a dialog so that Escape closes
// it like the title bar's close button does.
//
// The list of FileEntry records is the truth; row i of listFiles shows entry
// i and keeps no state of its own. Every file is analysed the moment it is
// listed.
//
// Reading the files that are added, repairing them and restoring their
// originals run as a BatchJob on a thread of its own, which reports by
// queued signals: the window's event loop goes on as usual, with the busy
// cursor, and a progress dialog with Cancel when the work takes a while. The
// questions a run asks come up in front, modal to the window or its progress
// dialog. While a run is in progress the window is busy: nothing that would
// change the list under the run (Fix Audio, Add..., Remove, Delete, a drop,
// closing) is taken.
//
// A path too long for the list is shown elided in the middle, whole in its
// tooltip, so that the Status column always stays in view.
class Sonarell : public QDialog
{
    Q_OBJECT

public:
    // No parent and no flags are passed by the program: the dialog base then
    // makes a top-level window of dialog type.
    explicit Sonarell(QWidget *parent = nullptr, Qt::WindowFlags flags = {});
    ~Sonarell() override;

    // Lists the file at path, or every *.swf beneath the folder at path, each
    // with the status of its analysis, at the end of the list. A null path
    // adds nothing; a file that is listed already, under this name or
    // another, keeps its row and is not listed again; a path that leads
    // nowhere is said in a box. The files are read by a job: they appear
    // once it is done.
    void addPath(const QString &path);
    // The same for several paths, with one progress display and one Cancel.
    void addPaths(const QStringList &paths);
    // Rebuilds every row from the list.
    void refreshList();

    const QList<FileEntry> &files() const { return m_files; }
    // A job is reading, repairing or restoring files.
    bool isBusy() const { return m_busy; }
    // Files that need repair are being read whole in the background, for
    // their drift and what a repair would refuse them for.
    bool isReadingWhole() const;

    // How the window answers "may this existing backup be replaced?" in
    // place of the user, for tests; empty (the default) asks with a box.
    void setOverwriteQuestion(OverwriteQuestion question) { m_askOverwrite = std::move(question); }

    // For tests: the work done for each file read or repaired; empty (the
    // default) is the real per-file procedure. A slow stand-in makes a run
    // last as long as a test needs.
    void setFileProcedure(FileProcedure procedure) { m_procedure = std::move(procedure); }
    // Files read or repaired at once; by default as many as the machine has
    // cores, as on the command line.
    void setJobs(int jobs) { m_jobs = std::max(1, jobs); }
    // How long a run goes on before its progress dialog shows; about half a
    // second by default, so quick runs show none. Tests set 0 to have it at
    // once, or hours to have none.
    void setProgressDelay(std::chrono::milliseconds delay) { m_progressDelay = delay; }

    // Ends the program with status: at once when idle, otherwise once the
    // run in hand has finished or rolled back the files it holds, starting
    // no other and asking nothing more (an open question is answered no).
    // Nothing is asked about the results.
    void quitWithStatus(int status);

    // While a run is in progress the window refuses to close: the run would
    // otherwise go on without a window to report to. When the list holds the
    // results of a repair, it asks first.
    void reject() override;

public slots:
    // Repairs every listed file whose status allows it, with a backup when
    // "Create Backup" is ticked, and reports what came of it.
    void fix();
    // Asks for files with the file dialog and lists them.
    void add();
    // Takes the selected rows (or the current one) out of the list (also the
    // Delete key in the list); the row after them becomes current.
    void remove();
    // Asks for a folder and lists it as a drop of it does.
    void addFolder();
    // Empties the list; the files stay.
    void clear();
    // Puts back the originals of the selected files that have a backup, after
    // asking whether to remove the backups too.
    void restore();
    // Reads every listed file again (F5): a file changed since it was read
    // (restored or repaired elsewhere) gets its status as it is now; a file
    // gone is taken off the list, and said.
    void analyseAgain();
    // What the program is and how to use it, its version and licence (F1).
    void help();

protected:
    // Every drag is welcome; a drop lists every local file and folder in it.
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    // Fits the columns again when the list's width changes.
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Back in the window, rows whose file changed on disk meanwhile are
    // read again.
    void changeEvent(QEvent *event) override;

private:
    // Starts job on its thread, with the progress display for work.
    void start(BatchJob *job);
    // The end of the job in hand: its results go into the list and the box
    // for them is shown.
    void finish();
    // A warning box with text, the first of failures and all of them in its
    // details; nothing when there are none.
    void showFailures(const QString &text, const QStringList &failures);
    // Answers the job's question, with the box unless a test answers.
    void answer(const QString &existingPath);
    // Entry index has a new outcome from the job in hand.
    void takeOutcome(qsizetype index, const FixOutcome &outcome);
    // Marks the window busy, or idle again: the buttons that start work or
    // change the list are disabled while busy.
    void setBusy(bool busy);
    // Enables the buttons that have something to act on.
    void updateActions();
    // The details under the list for the current row: the words, and the
    // plot of its drift. A file with an MP3 stream whose drift is not known
    // yet (an analysis reads only its start) is read whole for it, on a
    // thread of its own: only the row looked at costs that.
    void showDetails();
    // Reads path's file whole, before the others waiting for it, or does so
    // after the reading in hand.
    void measureDriftOf(const QString &path);
    // Reads whole, one after the other in the background, the files of
    // entries that need repair: what a repair would refuse them for is
    // known before it runs, and marked on their rows.
    void readWholeLater(const QList<FileEntry> &entries);
    void readWholeNext();
    // The whole reading of path's file came: every entry of it that lacks a
    // drift takes it, with what a repair would refuse it for.
    void takeWholeReading(const QString &path, const FixOutcome &whole);
    // The rows selected, or the current one when none is, in list order.
    QList<int> chosenRows() const;
    // How many listed files "Fix Audio" would work on.
    qsizetype filesToRepair() const;
    // The line under the list: how many files, how many need repair.
    QString countLine() const;
    // Reads the files of rows again, as they are now.
    void reread(const QList<int> &rows);
    void rereadChanged();
    void takeRereading(const QList<FileEntry> &entries);
    // Sorts the list by a column's text, the other way round when it was
    // sorted by it already.
    void sortBy(int column);
    // Opens path with the desktop's program for it, or says that none does
    // and offers to copy the path.
    void openOnDesktop(const QString &path);

    // A file as it was when its row was last read: its size and time of
    // change, which a change on disk alters.
    struct FileStamp
    {
        qint64 size = -1;
        qint64 modified = 0;
        bool operator!=(const FileStamp &other) const { return size != other.size || modified != other.modified; }
    };
    static FileStamp stampOf(const QString &path);
    // Of rows, those whose file has a backup beside it.
    QList<int> rowsWithBackup(const QList<int> &rows) const;
    void showMenu(const QPoint &position);
    // Columns sized to their contents, except that a path too long to leave
    // room for Status is narrowed (and shown elided in the middle).
    void fitColumns();
    // A row of listFiles for entry, to be handed to the list.
    static std::unique_ptr<QTreeWidgetItem> makeRow(const FileEntry &entry);
    static void showOutcome(QTreeWidgetItem &row, const FixOutcome &outcome);
    // What a rebuild leaves besides the rows: columns fitted, no current or
    // selected row, the top in view.
    void settleRows();

    std::unique_ptr<Ui::SonarellClass> m_ui;
    // "Fix Audio" as the form has it; the count of files is added to it.
    QString m_fixText;
    QList<FileEntry> m_files;
    // Of the paths being added, those that lead nowhere, for the box that
    // says what could not be added.
    QStringList m_missingPaths;
    // The rows the reading in hand reads again; empty when it adds files.
    QList<int> m_rereadRows;
    // The column the list was last sorted by, and how; -1 for none.
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    // Each listed file as it was when last read, by path.
    QHash<QString, FileStamp> m_stamps;
    OverwriteQuestion m_askOverwrite;
    FileProcedure m_procedure;
    std::chrono::milliseconds m_progressDelay { 500 };
    int m_jobs = 1;
    // Set once the program was asked to end (SIGTERM, SIGHUP): its exit
    // status, given when the run in hand is over.
    std::optional<int> m_quitStatus;
    bool m_busy = false;
    QPointer<QWidget> m_focusBeforeWork;

    // The job in hand, its thread and its progress display.
    std::unique_ptr<BatchJob> m_job;
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<WorkProgress> m_progress;
    // The answer "to All" given during the repair in hand.
    std::optional<bool> m_answerForAll;
    RunCounts m_counts;
    // The list shows what a repair did; closing would lose it unasked.
    bool m_holdsResults = false;

    // Under the words of the details, a child of the details widget.
    DriftPlot *m_driftPlot = nullptr;
    // Reading one file whole, and the files to read once it is done.
    std::unique_ptr<QThread> m_driftThread;
    QStringList m_wholeQueue;
    // Files whose drift was read, found or not: read once per listing.
    QSet<QString> m_driftRead;
};
