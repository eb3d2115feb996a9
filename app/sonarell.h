// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "repair/batch.h"
#include "repair/overwritequestion.h"

#include <QDialog>
#include <QList>
#include <QPointer>

#include <chrono>
#include <memory>

class QTreeWidgetItem;

namespace Ui {
class SonarellClass;
}

// The program's one window: the explanation line, the list of SWF files with
// their statuses, "Add...", "Remove", "Create Backup" and "Fix Audio".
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
// Reading the files that are added and repairing them run on a worker
// thread while the window stays responsive: it shows the busy cursor, and a
// progress dialog with Cancel when the work takes a while. While such a run
// is in progress the window is busy: nothing that would change the list
// under the run (Fix Audio, Add..., Remove, Delete, a drop, closing) is taken.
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
    // adds nothing; a path that is listed already is listed again.
    void addPath(const QString &path);
    // Rebuilds every row from the list.
    void refreshList();

    const QList<FileEntry> &files() const { return m_files; }

    // How the window answers "may this existing backup be replaced?"; the
    // warning box unless a test puts its own answer in.
    void setOverwriteQuestion(OverwriteQuestion question) { m_askOverwrite = std::move(question); }

    // For tests: the work done for each file read or repaired; empty (the
    // default) is the real per-file procedure. A slow stand-in makes a run
    // last as long as a test needs.
    void setFileProcedure(FileProcedure procedure) { m_procedure = std::move(procedure); }
    // How long a run goes on before its progress dialog shows; about half a
    // second by default, so quick runs show none. Tests set 0 to have it at
    // once, or hours to have none.
    void setProgressDelay(std::chrono::milliseconds delay) { m_progressDelay = delay; }

    // While a run is in progress the window refuses to close: the run would
    // otherwise go on without a window to report to.
    void reject() override;

public slots:
    // Repairs every listed file whose status allows it, with a backup when
    // "Create Backup" is ticked, and reports how many files it processed.
    void fix();
    // Asks for one file with the file dialog and lists it.
    void add();
    // Takes the current row out of the list (also the Delete key in the
    // list); the row that takes its place becomes current.
    void remove();

protected:
    // Every drag is welcome; a drop lists every local file and folder in it.
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    // Fits the columns again when the list's width changes.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Lists the files every one of paths stands for, with one progress
    // display and one Cancel for all of them.
    void addPaths(const QStringList &paths);
    // Marks the window busy, or idle again: the buttons that start work or
    // change the list are disabled while busy.
    void setBusy(bool busy);
    // Shows a new status in the row of entry index during a run.
    void showStatus(qsizetype index, FixResult status);
    // Columns sized to their contents, except that a path too long to leave
    // room for Status is narrowed (and shown elided in the middle).
    void fitColumns();
    // A row of listFiles for entry, to be handed to the list.
    static std::unique_ptr<QTreeWidgetItem> makeRow(const FileEntry &entry);
    // What a rebuild leaves besides the rows: columns fitted, no current or
    // selected row, the top in view.
    void settleRows();

    std::unique_ptr<Ui::SonarellClass> m_ui;
    QList<FileEntry> m_files;
    OverwriteQuestion m_askOverwrite;
    FileProcedure m_procedure;
    std::chrono::milliseconds m_progressDelay { 500 };
    bool m_busy = false;
    QPointer<QWidget> m_focusBeforeWork;
};
