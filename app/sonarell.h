#pragma once

#include "repair/batch.h"
#include "repair/overwritequestion.h"

#include <QDialog>
#include <QList>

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
// listed. Everything runs on the GUI thread: a folder drop or a batch run
// blocks the window until it is done.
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

public slots:
    // Repairs every listed file whose status allows it, with a backup when
    // "Create Backup" is ticked, and reports how many files it processed.
    void fix();
    // Asks for one file with the file dialog and lists it.
    void add();
    // Takes the current row out of the list.
    void remove();

protected:
    // Every drag is welcome; a drop lists every local file and folder in it.
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // A row of listFiles for entry, to be handed to the list.
    static std::unique_ptr<QTreeWidgetItem> makeRow(const FileEntry &entry);
    // What a rebuild leaves besides the rows: columns fitted to their
    // contents, no current or selected row, the top in view.
    void settleRows();

    std::unique_ptr<Ui::SonarellClass> m_ui;
    QList<FileEntry> m_files;
    OverwriteQuestion m_askOverwrite;
};
