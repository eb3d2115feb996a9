#include "sonarell.h"

#include "ui_sonarell.h"

#include <fixresult.h>
#include <folderwalk.h>
#include <repairfile.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>

Sonarell::Sonarell(QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , m_ui(std::make_unique<Ui::SonarellClass>())
{
    m_ui->setupUi(this);

    connect(m_ui->fix, &QPushButton::clicked, this, &Sonarell::fix);
    connect(m_ui->add, &QPushButton::clicked, this, &Sonarell::add);
    connect(m_ui->remove, &QPushButton::clicked, this, &Sonarell::remove);
}

Sonarell::~Sonarell() = default;

void Sonarell::fix()
{
    int processed = 0;
    for (qsizetype i = 0; i < m_files.size(); ++i) {
        FileEntry &entry = m_files[i];
        if (!isRepairable(entry.status))
            continue;
        entry.status = repairFile(entry.path, m_ui->createBackup->isChecked());
        ++processed;
    }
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
    // Rows are appended one by one instead of rebuilding the whole list after
    // every file: a dropped archive of thousands of recordings would
    // otherwise cost a rebuild per file. No events run during the walk, so
    // the user sees only the end state, which is the same as a rebuild's.
    bool added = false;
    walkPath(path, [this, &added](const QString &file) {
        m_files.append({ file, analyseFile(file) });
        appendRow(m_files.constLast());
        added = true;
    });
    if (added)
        settleRows();
}

void Sonarell::refreshList()
{
    m_ui->listFiles->clear();
    for (const FileEntry &entry : std::as_const(m_files))
        appendRow(entry);
    settleRows();
}

void Sonarell::appendRow(const FileEntry &entry)
{
    m_ui->listFiles->addTopLevelItem(new QTreeWidgetItem({ entry.path, statusText(entry.status) }));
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
