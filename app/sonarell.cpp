#include "app/sonarell.h"

#include "ui_sonarell.h"

#include "app/overwritebox.h"
#include "repair/fixresult.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>


Sonarell::Sonarell(QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , m_ui(std::make_unique<Ui::SonarellClass>())
    , m_askOverwrite(&askOverwriteWithMessageBox)
{
    m_ui->setupUi(this);

    connect(m_ui->fix, &QPushButton::clicked, this, &Sonarell::fix);
    connect(m_ui->add, &QPushButton::clicked, this, &Sonarell::add);
    connect(m_ui->remove, &QPushButton::clicked, this, &Sonarell::remove);
}

Sonarell::~Sonarell() = default;

void Sonarell::fix()
{
    const FixOptions options { FixMode::Repair, backupWhen(m_ui->createBackup->isChecked()), m_askOverwrite };
    const qsizetype processed = repairEntries(m_files, options, BatchControl());
    refreshList();
    QMessageBox::information(this, QString(), tr("%1 files processed.").arg(processed));
}

void Sonarell::add()
{
    addPath(QFileDialog::getOpenFileName(this, QStringLiteral("Pick Capturon video SWF with MP3 audio"),
                                         QString(), QStringLiteral("SWF files (*.swf)")));
}

void Sonarell::remove()
{
    const int row = m_ui->listFiles->currentIndex().row();
    if (row < 0 || row >= m_files.size())
        return;
    m_files.removeAt(row);
    refreshList();
}

void Sonarell::addPath(const QString &path)
{
    // The new rows are appended instead of rebuilding the whole list after
    // every file: a dropped archive of thousands of recordings would
    // otherwise cost a rebuild per file. No events run during the walk, so
    // the user sees only the end state, which is the same as a rebuild's.
    const QList<FileEntry> added = analyseFiles(listPath(path), BatchControl());
    if (added.isEmpty())
        return;
    m_files.append(added);
    // One insertion for the whole folder: the view then lays itself out
    // once instead of once per file.
    QList<QTreeWidgetItem *> items;
    items.reserve(added.size());
    for (const FileEntry &entry : added)
        items.append(makeRow(entry).release());
    m_ui->listFiles->addTopLevelItems(items);
    settleRows();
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
    return std::make_unique<QTreeWidgetItem>(QStringList { entry.path, statusText(entry.status) });
}

void Sonarell::settleRows()
{
    QTreeWidget *const list = m_ui->listFiles;
    list->setCurrentIndex(QModelIndex());
    list->clearSelection();
    list->scrollToTop();
    list->resizeColumnToContents(0);
    list->resizeColumnToContents(1);
}

void Sonarell::dragEnterEvent(QDragEnterEvent *event)
{
    event->acceptProposedAction();
}

void Sonarell::dropEvent(QDropEvent *event)
{
    event->acceptProposedAction();
    const QList<QUrl> urls = event->mimeData()->urls();
    for (const QUrl &url : urls)
        addPath(url.toLocalFile());
}
