// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/sonarell.h"

#include "ui_sonarell.h"

#include "app/overwritebox.h"
#include "app/workprogress.h"
#include "repair/fixresult.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QMimeData>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QScrollBar>
#include <QShortcut>
#include <QUrl>

#include <algorithm>

Sonarell::Sonarell(QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , m_ui(std::make_unique<Ui::SonarellClass>())
    , m_askOverwrite(&askOverwriteWithMessageBox)
{
    m_ui->setupUi(this);

    connect(m_ui->fix, &QPushButton::clicked, this, &Sonarell::fix);
    connect(m_ui->add, &QPushButton::clicked, this, &Sonarell::add);
    connect(m_ui->remove, &QPushButton::clicked, this, &Sonarell::remove);

    QTreeWidget *const list = m_ui->listFiles;
    // The start and the end of a path tell recordings apart (the drive or
    // share, the file's own name); the middle is the part to give up.
    list->setTextElideMode(Qt::ElideMiddle);
    list->viewport()->installEventFilter(this);
    // Delete in the list does what Remove does, as in a file manager.
    new QShortcut(QKeySequence::Delete, list, this, &Sonarell::remove, Qt::WidgetWithChildrenShortcut);
}

Sonarell::~Sonarell() = default;

void Sonarell::fix()
{
    if (m_busy)
        return;
    const FixOptions options { FixMode::Repair, backupWhen(m_ui->createBackup->isChecked()), m_askOverwrite, {} };
    qsizetype processed = 0;
    {
        setBusy(true);
        const auto idle = qScopeGuard([this] { setBusy(false); });
        WorkProgress progress(this, WorkProgress::Work::Repairing, m_progressDelay);
        BatchControl control = progress.control();
        control.procedure = m_procedure;
        control.onDone = [this](qsizetype index, const FixOutcome &outcome) { showStatus(index, outcome.result); };
        processed = repairEntries(m_files, options, control);
    }
    refreshList();
    QMessageBox::information(this, QString(), tr("%1 files processed.").arg(processed));
}

void Sonarell::add()
{
    if (m_busy)
        return;
    addPath(QFileDialog::getOpenFileName(this, QStringLiteral("Pick Capturon video SWF with MP3 audio"), QString(),
                                         QStringLiteral("SWF files (*.swf)")));
}

void Sonarell::remove()
{
    if (m_busy)
        return;
    QTreeWidget *const list = m_ui->listFiles;
    const int row = list->currentIndex().row();
    if (row < 0 || row >= m_files.size())
        return;
    m_files.removeAt(row);
    const int scrolled = list->verticalScrollBar()->value();
    refreshList();
    // The row that moved up into the gap becomes current, so that Delete
    // pressed again goes on down the list; the view stays where it was.
    list->verticalScrollBar()->setValue(scrolled);
    if (m_files.isEmpty())
        return;
    QTreeWidgetItem *const next = list->topLevelItem(std::min(row, int(m_files.size()) - 1));
    list->setCurrentItem(next);
    list->scrollToItem(next);
}

void Sonarell::reject()
{
    if (m_busy)
        return;
    QDialog::reject();
}

void Sonarell::addPath(const QString &path)
{
    if (path.isNull())
        return;
    addPaths({ path });
}

void Sonarell::addPaths(const QStringList &paths)
{
    if (m_busy)
        return;
    QList<FileEntry> added;
    {
        setBusy(true);
        const auto idle = qScopeGuard([this] { setBusy(false); });
        WorkProgress progress(this, WorkProgress::Work::Reading, m_progressDelay);
        const QStringList files = progress.listFiles(paths);
        BatchControl control = progress.control();
        control.procedure = m_procedure;
        // A cancelled drop lists the files read so far, which are the first
        // of its files.
        added = analyseFiles(files, control);
    }
    if (added.isEmpty())
        return;
    m_files.append(added);
    // The new rows are appended in one insertion instead of rebuilding the
    // whole list after every file: a dropped archive of thousands of
    // recordings would otherwise cost a rebuild per file, and the view lays
    // itself out once. The end state is the same as a rebuild's.
    QList<QTreeWidgetItem *> items;
    items.reserve(added.size());
    for (const FileEntry &entry : added)
        items.append(makeRow(entry).release());
    m_ui->listFiles->addTopLevelItems(items);
    settleRows();
}

void Sonarell::setBusy(bool busy)
{
    // Focus leaves a button that is disabled under it; it comes back to
    // where it was (often Fix Audio) when the run is over.
    if (busy)
        m_focusBeforeWork = QApplication::focusWidget();
    m_busy = busy;
    const QList<QWidget *> controls { m_ui->add, m_ui->remove, m_ui->fix, m_ui->createBackup };
    for (QWidget *const control : controls)
        control->setEnabled(!busy);
    if (!busy && m_focusBeforeWork && m_focusBeforeWork->window() == this)
        m_focusBeforeWork->setFocus();
}

void Sonarell::showStatus(qsizetype index, FixResult status)
{
    if (QTreeWidgetItem *const row = m_ui->listFiles->topLevelItem(int(index)))
        row->setText(1, statusText(status));
}

void Sonarell::refreshList()
{
    m_ui->listFiles->clear();
    QList<QTreeWidgetItem *> items;
    items.reserve(m_files.size());
    for (const FileEntry &entry : std::as_const(m_files))
        items.append(makeRow(entry).release());
    m_ui->listFiles->addTopLevelItems(items);
    settleRows();
}

std::unique_ptr<QTreeWidgetItem> Sonarell::makeRow(const FileEntry &entry)
{
    auto row = std::make_unique<QTreeWidgetItem>(QStringList { entry.path, statusText(entry.status()) });
    // The whole path, for when the column shows it elided.
    row->setToolTip(0, entry.path);
    return row;
}

void Sonarell::settleRows()
{
    QTreeWidget *const list = m_ui->listFiles;
    list->setCurrentIndex(QModelIndex());
    list->clearSelection();
    list->scrollToTop();
    fitColumns();
}

void Sonarell::fitColumns()
{
    QTreeWidget *const list = m_ui->listFiles;
    list->resizeColumnToContents(0);
    list->resizeColumnToContents(1);
    // Status is the last column and fills what is left, so its own width
    // says nothing; what it needs is what resizing to contents asks for.
    QHeaderView *const header = list->header();
    const QAbstractItemView *const view = list;
    const int statusWidth = std::max(view->sizeHintForColumn(1), header->sectionSizeHint(1));
    const int room = list->viewport()->width() - statusWidth;
    if (list->columnWidth(0) > room)
        list->setColumnWidth(0, std::max(room, header->sectionSizeHint(0)));
}

bool Sonarell::eventFilter(QObject *watched, QEvent *event)
{
    // An empty list keeps its columns as they are, as it did before any row
    // was listed.
    if (watched == m_ui->listFiles->viewport() && event->type() == QEvent::Resize
        && m_ui->listFiles->topLevelItemCount() > 0) {
        const auto *resize = static_cast<const QResizeEvent *>(event);
        if (resize->size().width() != resize->oldSize().width())
            fitColumns();
    }
    return QDialog::eventFilter(watched, event);
}

void Sonarell::dragEnterEvent(QDragEnterEvent *event)
{
    // A drop would change the list under the run in progress.
    if (m_busy) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void Sonarell::dropEvent(QDropEvent *event)
{
    if (m_busy) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    QStringList paths;
    const QList<QUrl> urls = event->mimeData()->urls();
    for (const QUrl &url : urls) {
        // A URL that names no local file converts to a null path: nothing.
        const QString path = url.toLocalFile();
        if (!path.isNull())
            paths << path;
    }
    if (!paths.isEmpty())
        addPaths(paths);
}
