// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/sonarell.h"

#include "ui_sonarell.h"

#include "app/batchjob.h"
#include "app/driftplot.h"
#include "app/overwritebox.h"
#include "app/workprogress.h"
#include "repair/escape.h"
#include "repair/fileutils.h"
#include "repair/fixresult.h"
#include "repair/repairfile.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

WorkProgress::Work progressWork(BatchJob::Work work)
{
    switch (work) {
    case BatchJob::Work::Reading:
        return WorkProgress::Work::Reading;
    case BatchJob::Work::Repairing:
        return WorkProgress::Work::Repairing;
    case BatchJob::Work::Restoring:
        break;
    }
    return WorkProgress::Work::Restoring;
}

// The line for a path that leads nowhere, in the system's words, as the
// command line prints it. A dropped file comes as a URL, with forward
// slashes; the user knows the path as the system spells it.
QString missingPathLine(const QString &path)
{
    return QStringLiteral("%1: %2").arg(escapedPath(nativePath(path)), QString::fromLocal8Bit(std::strerror(ENOENT)));
}

// Characters of a file's name the details show whole: a name this long fits
// the smallest window, a longer one is shortened in the middle.
constexpr int DetailsNameRoom = 48;

QUrl urlOf(const QString &path)
{
    return QUrl::fromLocalFile(QDir::fromNativeSeparators(path));
}

} // namespace

Sonarell::Sonarell(QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , m_ui(std::make_unique<Ui::SonarellClass>())
{
    m_ui->setupUi(this);
    m_fixText = m_ui->fix->text();
    m_jobs = std::max(1, QThread::idealThreadCount());

    connect(m_ui->fix, &QPushButton::clicked, this, &Sonarell::fix);
    connect(m_ui->add, &QPushButton::clicked, this, &Sonarell::add);
    connect(m_ui->remove, &QPushButton::clicked, this, &Sonarell::remove);
    connect(m_ui->addFolder, &QPushButton::clicked, this, &Sonarell::addFolder);
    connect(m_ui->clear, &QPushButton::clicked, this, &Sonarell::clear);
    connect(m_ui->restore, &QPushButton::clicked, this, &Sonarell::restore);
    connect(m_ui->help, &QPushButton::clicked, this, &Sonarell::help);
    // The keys a desktop program answers: Ctrl+O opens, F5 reads again, F1
    // helps. No button is the default, so Enter in the list opens nothing.
    new QShortcut(QKeySequence::Open, this, this, &Sonarell::add);
    new QShortcut(QKeySequence::Refresh, this, this, &Sonarell::analyseAgain);
    new QShortcut(QKeySequence::HelpContents, this, this, &Sonarell::help);

    QTreeWidget *const list = m_ui->listFiles;
    // The start and the end of a path tell recordings apart (the drive or
    // share, the file's own name); the middle is the part to give up.
    list->setTextElideMode(Qt::ElideMiddle);
    list->viewport()->installEventFilter(this);
    // Room for the header and a few rows is enough on a small screen; the
    // list takes whatever height is left over.
    list->setMinimumHeight(4 * list->fontMetrics().height());
    // Delete in the list does what Remove does, as in a file manager.
    new QShortcut(QKeySequence::Delete, list, this, &Sonarell::remove, Qt::WidgetWithChildrenShortcut);
    connect(list, &QTreeWidget::customContextMenuRequested, this, &Sonarell::showMenu);
    // A click on a column's header sorts the list by it; the list itself is
    // sorted, so that row i still shows entry i.
    list->header()->setSectionsClickable(true);
    connect(list->header(), &QHeaderView::sectionClicked, this, &Sonarell::sortBy);
    connect(list, &QTreeWidget::currentItemChanged, this, &Sonarell::showDetails);
    connect(list, &QTreeWidget::itemSelectionChanged, this, &Sonarell::updateActions);
    connect(list, &QTreeWidget::currentItemChanged, this, &Sonarell::updateActions);
    // Room for a file's status, explanation and reason, so that the list
    // does not change its height as the current row changes.
    QLabel *const details = m_ui->detailsText;
    details->setMinimumHeight(3 * details->fontMetrics().lineSpacing());
    details->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Its words wrap to the window's width; an unbroken run of characters (a
    // path in a reason) must not widen the window past the screen.
    details->setSizePolicy(QSizePolicy::Ignored, details->sizePolicy().verticalPolicy());
    m_driftPlot = new DriftPlot(m_ui->details);
    m_driftPlot->setObjectName(QStringLiteral("driftPlot"));
    m_ui->details->layout()->addWidget(m_driftPlot);
    // The plot's room is kept while it is hidden, so that the list keeps
    // its height as rows with and without a plot are looked at.
    m_ui->details->setMinimumHeight(details->minimumHeight() + m_ui->details->layout()->spacing()
                                    + m_driftPlot->sizeHint().height());
    updateActions();
    showDetails();
}

Sonarell::~Sonarell()
{
    // A window closed by its program's end may still have a job in hand; it
    // must not outlive the window it reports to.
    if (m_job) {
        m_job->cancel();
        m_thread->quit();
        m_thread->wait();
    }
    // The drift being read reports to this window; it is read to its end.
    if (m_driftThread)
        m_driftThread->wait();
}

void Sonarell::fix()
{
    if (m_busy)
        return;
    const qsizetype count = filesToRepair();
    // Without backups a repair cannot be undone: said once for the run, and
    // nothing happens unless the user says so.
    if (count > 0 && !m_ui->createBackup->isChecked()) {
        const QString text = count == 1 ? tr("Repair 1 file without a backup? It cannot be restored.")
                                        : tr("Repair %1 files without backups? They cannot be restored.").arg(count);
        QMessageBox box(QMessageBox::Warning, windowTitle(), text, QMessageBox::Yes | QMessageBox::Cancel, this);
        box.button(QMessageBox::Yes)->setText(tr("&Repair"));
        box.setDefaultButton(QMessageBox::Cancel);
        if (execInFront(box) != QMessageBox::Yes)
            return;
    }
    m_answerForAll.reset();
    m_counts = RunCounts();
    start(BatchJob::repairing(m_files, backupWhen(m_ui->createBackup->isChecked())));
}

void Sonarell::add()
{
    if (m_busy)
        return;
    addPaths(QFileDialog::getOpenFileNames(this, QStringLiteral("Pick Capturon video SWF with MP3 audio"), QString(),
                                           QStringLiteral("SWF files (*.swf)")));
}

void Sonarell::addFolder()
{
    if (m_busy)
        return;
    addPath(QFileDialog::getExistingDirectory(this, tr("Pick a folder of Capturon videos")));
}

void Sonarell::remove()
{
    if (m_busy)
        return;
    const QList<int> rows = chosenRows();
    if (rows.isEmpty())
        return;
    QTreeWidget *const list = m_ui->listFiles;
    const int scrolled = list->verticalScrollBar()->value();
    // Each run of adjacent rows goes in one change of the model, from the
    // last run up so that the rows still to go keep their numbers: removing
    // thousands of selected rows one by one would lay the view out each time.
    for (qsizetype end = rows.size(); end > 0;) {
        qsizetype begin = end - 1;
        while (begin > 0 && rows.at(begin - 1) == rows.at(begin) - 1)
            --begin;
        const int first = rows.at(begin);
        const int count = int(end - begin);
        m_files.remove(first, count);
        list->model()->removeRows(first, count);
        end = begin;
    }
    if (m_files.isEmpty())
        m_holdsResults = false;
    // The row that moved up into the gap becomes current, so that Delete
    // pressed again goes on down the list; the view stays where it was.
    list->verticalScrollBar()->setValue(scrolled);
    if (!m_files.isEmpty()) {
        QTreeWidgetItem *const next = list->topLevelItem(std::min(rows.constFirst(), int(m_files.size()) - 1));
        list->setCurrentItem(next);
        list->scrollToItem(next);
    }
    updateActions();
    showDetails();
}

void Sonarell::clear()
{
    if (m_busy)
        return;
    m_files.clear();
    m_ui->listFiles->clear();
    m_holdsResults = false;
    updateActions();
    showDetails();
}

void Sonarell::restore()
{
    if (m_busy)
        return;
    const QList<int> rows = rowsWithBackup(chosenRows());
    if (rows.isEmpty())
        return;
    const QString text = rows.size() == 1
            ? tr("Put back the original of \"%1\" from its backup \"%2\"?")
                      .arg(escapedPath(pathFileName(m_files.at(rows.constFirst()).path)),
                           escapedPath(pathFileName(backupPath(m_files.at(rows.constFirst()).path))))
            : tr("Put back the originals of %1 files from their backups?").arg(rows.size());
    const bool one = rows.size() == 1;
    QMessageBox box(QMessageBox::Question, windowTitle(), text, QMessageBox::Yes | QMessageBox::Cancel, this);
    box.setInformativeText(one ? tr("The repair is undone: the file gets the bytes of its backup again.")
                               : tr("The repairs are undone: each file gets the bytes of its backup again."));
    box.setCheckBox(new QCheckBox(one ? tr("Remove the backup afterwards") : tr("Remove the backups afterwards")));
    box.setDefaultButton(QMessageBox::Yes);
    if (execInFront(box) != QMessageBox::Yes)
        return;
    QStringList paths;
    std::vector<qsizetype> indexes;
    for (const int row : rows) {
        paths << m_files.at(row).path;
        indexes.push_back(row);
    }
    const AfterRestore after = box.checkBox()->isChecked() ? AfterRestore::RemoveBackup : AfterRestore::KeepBackup;
    start(BatchJob::restoring(paths, std::move(indexes), after));
}

void Sonarell::analyseAgain()
{
    if (m_busy)
        return;
    QList<int> rows;
    for (int row = 0; row < m_files.size(); ++row)
        rows << row;
    reread(rows);
}

void Sonarell::help()
{
    QMessageBox box(QMessageBox::Information, tr("About Sonarell"),
                    tr("Sonarell %1").arg(QStringLiteral(SONARELL_VERSION)), QMessageBox::Close, this);
    box.setInformativeText(
            tr("Sonarell repairs the sound of Capturon screen recordings saved as SWF videos, whose narration "
               "plays garbled.\n\n"
               "Drop recordings or folders on the list, or add them with \"Add...\" (Ctrl+O) or \"Add "
               "Folder...\". Each file is analysed at once; its status says what it needs, and the text under the "
               "list why. \"Fix Audio\" repairs every listed file that needs it, after copying it to NAME_bk.swf "
               "when \"Create Backup\" is ticked; \"Restore Original\" puts such a backup back. F5 analyses the "
               "list again.\n\n"
               "Free software under the GNU General Public License, version 3 or later."));
    execInFront(box);
}

void Sonarell::reread(const QList<int> &rows)
{
    // A file gone since it was listed has no status to read: its row goes,
    // and the box says so.
    QList<int> found;
    QStringList gone;
    for (const int row : rows) {
        if (QFileInfo::exists(m_files.at(row).path))
            found << row;
        else
            gone << m_files.at(row).path;
    }
    for (qsizetype i = m_files.size(); i-- > 0;) {
        if (gone.contains(m_files.at(i).path)) {
            m_stamps.remove(m_files.at(i).path);
            m_files.removeAt(i);
            delete m_ui->listFiles->takeTopLevelItem(int(i));
            for (int &row : found) {
                if (row > i)
                    --row;
            }
        }
    }
    m_missingPaths.clear();
    for (const QString &path : std::as_const(gone))
        m_missingPaths << missingPathLine(path);
    if (found.isEmpty()) {
        updateActions();
        showDetails();
        showFailures(tr("Not every listed file is still there."), std::exchange(m_missingPaths, {}));
        return;
    }
    QStringList paths;
    for (const int row : std::as_const(found))
        paths << m_files.at(row).path;
    m_rereadRows = found;
    start(BatchJob::reading(paths));
}

void Sonarell::rereadChanged()
{
    QList<int> changed;
    for (int row = 0; row < m_files.size(); ++row) {
        const auto stamp = m_stamps.constFind(m_files.at(row).path);
        if (stamp != m_stamps.cend() && *stamp != stampOf(m_files.at(row).path))
            changed << row;
    }
    if (!changed.isEmpty())
        reread(changed);
}

Sonarell::FileStamp Sonarell::stampOf(const QString &path)
{
    const QFileInfo info(path);
    return { info.exists() ? info.size() : -1, info.lastModified().toMSecsSinceEpoch() };
}

void Sonarell::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // Back in the window after the files were worked on elsewhere (restored
    // on the command line, edited, replaced): their rows are read again.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !m_busy && !m_quitStatus)
        rereadChanged();
}

void Sonarell::sortBy(int column)
{
    if (m_busy || m_files.isEmpty())
        return;
    // Kept here rather than read from the header, which turns its own
    // indicator round on a click.
    const Qt::SortOrder order
            = m_sortColumn == column && m_sortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    m_sortColumn = column;
    m_sortOrder = order;
    QHeaderView *const header = m_ui->listFiles->header();
    const auto key = [column](const FileEntry &entry) { return column == 0 ? entry.path : statusText(entry.status()); };
    std::stable_sort(m_files.begin(), m_files.end(), [&](const FileEntry &a, const FileEntry &b) {
        const int compared = QString::localeAwareCompare(key(a), key(b));
        return order == Qt::AscendingOrder ? compared < 0 : compared > 0;
    });
    header->setSortIndicatorShown(true);
    header->setSortIndicator(column, order);
    refreshList();
}

void Sonarell::reject()
{
    if (m_busy)
        return;
    if (m_holdsResults) {
        QMessageBox box(QMessageBox::Question, windowTitle(),
                        tr("Close Sonarell? The list of files and what the last repair did to them will be gone."),
                        QMessageBox::Close | QMessageBox::Cancel, this);
        box.setDefaultButton(QMessageBox::Cancel);
        if (execInFront(box) != QMessageBox::Close)
            return;
    }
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
    if (m_busy || paths.isEmpty())
        return;
    // A path that leads nowhere (a typing error on the command line, a file
    // deleted since it was dropped) is not a file with a status: it is left
    // out of the list and said, as the command line says it.
    QStringList found;
    m_missingPaths.clear();
    for (const QString &path : paths) {
        if (QFileInfo::exists(path))
            found << path;
        else
            m_missingPaths << missingPathLine(path);
    }
    if (found.isEmpty()) {
        showFailures(tr("Not everything added could be read."), std::exchange(m_missingPaths, {}));
        return;
    }
    start(BatchJob::reading(found));
}

void Sonarell::start(BatchJob *job)
{
    m_job.reset(job);
    job->setProcedure(m_procedure);
    job->setJobs(m_jobs);
    setBusy(true);
    m_progress = std::make_unique<WorkProgress>(this, progressWork(job->work()), m_progressDelay);
    connect(m_progress->dialog(), &QProgressDialog::canceled, this, [this] {
        if (m_job)
            m_job->cancel();
    });

    m_thread = std::make_unique<QThread>();
    job->moveToThread(m_thread.get());
    connect(m_thread.get(), &QThread::started, job, &BatchJob::run);
    connect(job, &BatchJob::started, this, [this](qsizetype ordinal, qsizetype total, const QString &path) {
        m_progress->started(ordinal, total, path);
    });
    connect(job, &BatchJob::bytesWritten, this,
            [this](qint64 done, qint64 total) { m_progress->bytesWritten(done, total); });
    connect(job, &BatchJob::fileDone, this, &Sonarell::takeOutcome);
    connect(job, &BatchJob::question, this, &Sonarell::answer);
    connect(job, &BatchJob::finished, this, &Sonarell::finish);
    m_thread->start();
}

void Sonarell::finish()
{
    m_thread->quit();
    m_thread->wait();
    const std::unique_ptr<BatchJob> job = std::move(m_job);
    m_thread.reset();
    m_progress.reset();
    setBusy(false);
    if (m_quitStatus) {
        // The files in hand are done; what the run did is in the list, and
        // no one is left to read a box about it.
        QCoreApplication::exit(*m_quitStatus);
        return;
    }

    if (!job->stopReason().isEmpty()) {
        QMessageBox box(QMessageBox::Warning, windowTitle(), tr("The run stopped before its end."), QMessageBox::Ok,
                        this);
        box.setInformativeText(job->stopReason());
        execInFront(box);
    }
    switch (job->work()) {
    case BatchJob::Work::Reading: {
        if (!m_rereadRows.isEmpty()) {
            takeRereading(job->takeEntries());
            showFailures(tr("Not every listed file is still there."),
                         std::exchange(m_missingPaths, {}) + job->failures());
            break;
        }
        // A cancelled drop lists the files read so far, which are the first
        // of its files.
        // A file listed already, under this name or another, stays in its
        // row; listed twice it would be counted and repaired twice.
        QList<FileEntry> added = job->takeEntries();
        QStringList known;
        QStringList addedPaths;
        for (const FileEntry &entry : std::as_const(m_files))
            known << entry.path;
        for (const FileEntry &entry : std::as_const(added))
            addedPaths << entry.path;
        const QList<bool> repeated = repeatedFiles(known, addedPaths);
        for (qsizetype i = added.size(); i-- > 0;) {
            if (repeated.at(i))
                added.removeAt(i);
        }
        if (!added.isEmpty()) {
            m_files.append(added);
            // The new rows are appended in one insertion instead of
            // rebuilding the whole list after every file: a dropped archive
            // of thousands of recordings would otherwise cost a rebuild per
            // file, and the view lays itself out once. The end state is the
            // same as a rebuild's.
            QList<QTreeWidgetItem *> items;
            items.reserve(added.size());
            for (const FileEntry &entry : added)
                items.append(makeRow(entry).release());
            m_ui->listFiles->addTopLevelItems(items);
            for (const FileEntry &entry : std::as_const(added))
                m_stamps.insert(entry.path, stampOf(entry.path));
            settleRows();
            readWholeLater(added);
        }
        // Said once the files that could be read are in the list.
        showFailures(tr("Not everything added could be read."), std::exchange(m_missingPaths, {}) + job->failures());
        break;
    }
    case BatchJob::Work::Repairing: {
        m_holdsResults = m_holdsResults || job->processed() > 0;
        m_counts.notProcessed = job->eligible() - job->processed();
        updateActions();
        QMessageBox box(QMessageBox::Information, windowTitle(), RunSummary::sentence(job->processed()),
                        QMessageBox::Ok, this);
        box.setInformativeText(RunSummary::breakdown(m_counts));
        execInFront(box);
        return;
    }
    case BatchJob::Work::Restoring:
        showFailures(tr("Not every original could be put back."), job->failures());
        break;
    }
    updateActions();
}

void Sonarell::takeRereading(const QList<FileEntry> &entries)
{
    const QList<int> rows = std::exchange(m_rereadRows, {});
    QHash<QString, FixOutcome> outcomes;
    for (const FileEntry &entry : entries)
        outcomes.insert(entry.path, entry.outcome);
    QList<FileEntry> unread;
    for (const int row : rows) {
        if (row >= m_files.size())
            continue;
        FileEntry &entry = m_files[row];
        const auto found = outcomes.constFind(entry.path);
        // Cancelled before this file was read: it keeps what it had.
        if (found == outcomes.cend())
            continue;
        entry.outcome = *found;
        m_driftRead.remove(entry.path);
        m_stamps.insert(entry.path, stampOf(entry.path));
        if (QTreeWidgetItem *const item = m_ui->listFiles->topLevelItem(row))
            showOutcome(*item, entry.outcome);
        unread << entry;
    }
    updateActions();
    showDetails();
    readWholeLater(unread);
}

void Sonarell::showFailures(const QString &text, const QStringList &failures)
{
    if (failures.isEmpty())
        return;
    QMessageBox box(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
    box.setDetailedText(failures.join(QLatin1Char('\n')));
    box.setInformativeText(failures.constFirst());
    execInFront(box);
}

void Sonarell::quitWithStatus(int status)
{
    m_quitStatus = status;
    if (!m_job) {
        QCoreApplication::exit(status);
        return;
    }
    m_job->cancel();
    // A question or the progress dialog may be open over the window: closed
    // as Escape would, they answer no and cancel, and the run ends.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog != this && dialog->isVisible())
            dialog->reject();
    }
}

void Sonarell::answer(const QString &existingPath)
{
    bool replace = false;
    if (m_answerForAll) {
        replace = *m_answerForAll;
    } else if (m_askOverwrite) {
        replace = m_askOverwrite(existingPath);
    } else {
        m_progress->setAsking(true);
        const OverwriteAnswer answer = askOverwriteWithMessageBox(m_progress->questionParent(), existingPath);
        m_progress->setAsking(false);
        replace = answer == OverwriteAnswer::Yes || answer == OverwriteAnswer::YesToAll;
        if (answer == OverwriteAnswer::YesToAll || answer == OverwriteAnswer::NoToAll)
            m_answerForAll = replace;
    }
    if (m_job)
        m_job->answer(replace);
}

void Sonarell::takeOutcome(qsizetype index, const FixOutcome &outcome)
{
    if (index < 0 || index >= m_files.size())
        return;
    m_files[index].outcome = outcome;
    m_stamps.insert(m_files.at(index).path, stampOf(m_files.at(index).path));
    // A new outcome may lack a drift its file's old one had read.
    m_driftRead.remove(m_files.at(index).path);
    if (m_job && m_job->work() == BatchJob::Work::Repairing)
        m_counts.count(outcome);
    if (QTreeWidgetItem *const row = m_ui->listFiles->topLevelItem(int(index)))
        showOutcome(*row, outcome);
    if (m_ui->listFiles->currentIndex().row() == index)
        showDetails();
}

void Sonarell::setBusy(bool busy)
{
    // Focus leaves a button that is disabled under it; it comes back to
    // where it was (often Fix Audio) when the run is over.
    if (busy)
        m_focusBeforeWork = QApplication::focusWidget();
    m_busy = busy;
    updateActions();
    if (!busy && m_focusBeforeWork && m_focusBeforeWork->window() == this && m_focusBeforeWork->isEnabled())
        m_focusBeforeWork->setFocus();
}

void Sonarell::updateActions()
{
    const bool idle = !m_busy;
    m_ui->add->setEnabled(idle);
    m_ui->addFolder->setEnabled(idle);
    m_ui->remove->setEnabled(idle && !chosenRows().isEmpty());
    m_ui->createBackup->setEnabled(idle);
    m_ui->clear->setEnabled(idle && !m_files.isEmpty());
    // The button says how many files it will work on: every file on the list
    // that needs it, not only the selected ones.
    const qsizetype count = filesToRepair();
    m_ui->fix->setText(count == 0           ? m_fixText
                               : count == 1 ? tr("%1 (1 file)").arg(m_fixText)
                                            : tr("%1 (%2 files)").arg(m_fixText).arg(count));
    m_ui->fix->setEnabled(idle && count > 0);
    m_ui->countText->setText(countLine());
    m_ui->restore->setEnabled(idle && !rowsWithBackup(chosenRows()).isEmpty());
}

void Sonarell::showDetails()
{
    const int row = m_ui->listFiles->currentIndex().row();
    if (row < 0 || row >= m_files.size()) {
        m_ui->detailsText->setText(tr("Select a file to see what its status means."));
        m_driftPlot->setDrift({}, {});
        return;
    }
    const FileEntry &entry = m_files.at(row);
    m_ui->detailsText->setText(StatusNotes::details(entry, DetailsNameRoom));
    m_driftPlot->setDrift(entry.outcome.drift, entry.outcome.driftAfter);
    const bool hasSound = entry.status() == NotFixed || entry.status() == Fixed;
    if (hasSound && !entry.outcome.drift.measured && !m_driftRead.contains(entry.path))
        measureDriftOf(entry.path);
}

void Sonarell::measureDriftOf(const QString &path)
{
    // The row looked at goes before the files read in the background.
    m_wholeQueue.removeAll(path);
    m_wholeQueue.prepend(path);
    readWholeNext();
}

void Sonarell::readWholeLater(const QList<FileEntry> &entries)
{
    for (const FileEntry &entry : entries) {
        if (entry.status() == NotFixed && !entry.outcome.drift.measured)
            m_wholeQueue << entry.path;
    }
    readWholeNext();
}

void Sonarell::readWholeNext()
{
    if (m_driftThread && m_driftThread->isRunning())
        return;
    while (!m_wholeQueue.isEmpty() && m_driftRead.contains(m_wholeQueue.constFirst()))
        m_wholeQueue.removeFirst();
    if (m_wholeQueue.isEmpty())
        return;
    const QString path = m_wholeQueue.takeFirst();
    m_driftRead.insert(path);
    m_driftThread.reset(QThread::create([this, path] {
        // One reading of the whole file: its drift and, for a file that needs
        // repair, what the repair would refuse it for.
        const FixOutcome whole = fixFile(path, { FixMode::Analyse, Backup::Create, {}, {}, DriftScan::Measure });
        QMetaObject::invokeMethod(
                this, [this, path, whole] { takeWholeReading(path, whole); }, Qt::QueuedConnection);
    }));
    m_driftThread->start();
}

void Sonarell::takeWholeReading(const QString &path, const FixOutcome &whole)
{
    if (m_driftThread)
        m_driftThread->wait();
    m_driftThread.reset();
    for (qsizetype index = 0; index < m_files.size(); ++index) {
        FixOutcome &outcome = m_files[index].outcome;
        if (m_files.at(index).path != path || outcome.drift.measured)
            continue;
        if (whole.drift.measured)
            outcome.drift = whole.drift;
        // What the repair would refuse belongs to a file still waiting for
        // it, read as it is now.
        if (outcome.result == NotFixed && whole.result == NotFixed)
            outcome.refusal = whole.refusal;
        if (QTreeWidgetItem *const row = m_ui->listFiles->topLevelItem(int(index)))
            showOutcome(*row, outcome);
    }
    updateActions();
    showDetails();
    readWholeNext();
}

bool Sonarell::isReadingWhole() const
{
    return m_driftThread || !m_wholeQueue.isEmpty();
}

QString Sonarell::countLine() const
{
    if (m_files.isEmpty())
        return tr("No files listed.");
    const qsizetype refused = std::count_if(m_files.cbegin(), m_files.cend(), [](const FileEntry &entry) {
        return entry.status() == NotFixed && !entry.outcome.refusal.isEmpty();
    });
    const qsizetype needed = filesToRepair();
    QString line = m_files.size() == 1 ? tr("1 file listed") : tr("%1 files listed").arg(m_files.size());
    line += needed == 1 ? tr(", 1 needs repair") : tr(", %1 need repair").arg(needed);
    if (refused > 0)
        line += tr(" (%1 of them would be refused)").arg(refused);
    return line + QLatin1Char('.');
}

qsizetype Sonarell::filesToRepair() const
{
    return std::count_if(m_files.cbegin(), m_files.cend(), [](const FileEntry &entry) { return entry.wantsRepair(); });
}

QList<int> Sonarell::chosenRows() const
{
    const QTreeWidget *const list = m_ui->listFiles;
    QList<int> rows;
    for (const QModelIndex &index : list->selectionModel()->selectedRows())
        rows << index.row();
    if (rows.isEmpty() && list->currentIndex().isValid())
        rows << list->currentIndex().row();
    std::sort(rows.begin(), rows.end());
    // While rows are being removed the list and the view differ for a moment.
    rows.erase(std::remove_if(rows.begin(), rows.end(), [this](int row) { return row >= m_files.size(); }), rows.end());
    return rows;
}

QList<int> Sonarell::rowsWithBackup(const QList<int> &rows) const
{
    QList<int> found;
    for (const int row : rows) {
        const QString &path = m_files.at(row).path;
        if (pathSuffix(path).compare(QLatin1String("swf"), Qt::CaseInsensitive) == 0
            && QFileInfo(backupPath(path)).isFile())
            found << row;
    }
    return found;
}

void Sonarell::showMenu(const QPoint &position)
{
    QTreeWidget *const list = m_ui->listFiles;
    QTreeWidgetItem *const item = list->itemAt(position);
    if (!item || m_busy)
        return;
    const QString path = m_files.at(list->indexOfTopLevelItem(item)).path;
    QMenu menu(this);
    const QString folder = QFileInfo(path).absolutePath();
    menu.addAction(tr("Show in Folder"), this, [this, folder] { openOnDesktop(folder); });
    menu.addAction(tr("Open"), this, [this, path] { openOnDesktop(path); });
    menu.addAction(tr("Restore Original"), this, &Sonarell::restore)
            ->setEnabled(!rowsWithBackup(chosenRows()).isEmpty());
    menu.addAction(tr("Remove"), this, &Sonarell::remove);
    menu.exec(list->viewport()->mapToGlobal(position));
}

void Sonarell::openOnDesktop(const QString &path)
{
    if (QDesktopServices::openUrl(urlOf(path)))
        return;
    // A desktop without a program for folders or SWF files would otherwise
    // leave the click unanswered; the path can still be taken elsewhere.
    QMessageBox box(QMessageBox::Warning, windowTitle(),
                    tr("No program on this desktop opens \"%1\".").arg(escapedPath(path)), QMessageBox::Close, this);
    QPushButton *const copy = box.addButton(tr("&Copy Path"), QMessageBox::ActionRole);
    execInFront(box);
    if (box.clickedButton() == copy)
        QGuiApplication::clipboard()->setText(path);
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
    // Escaped like the command line's output, so that a name cannot pass
    // for another (a right-to-left override turns "gpj.swf" round).
    const QString shown = escapedPath(entry.path);
    auto row = std::make_unique<QTreeWidgetItem>(QStringList { shown, QString() });
    // The whole path, for when the column shows it elided.
    row->setToolTip(0, shown);
    showOutcome(*row, entry.outcome);
    return row;
}

void Sonarell::showOutcome(QTreeWidgetItem &row, const FixOutcome &outcome)
{
    row.setText(1, statusText(outcome.result));
    row.setToolTip(1, StatusNotes::toolTip(outcome));
    // A mark of its own shape for each kind of status, so that the rows
    // that ask for something stand out without relying on colour.
    const QString mark = StatusNotes::mark(outcome);
    QStyle::StandardPixmap icon = QStyle::SP_MessageBoxInformation;
    if (outcome.result == Fixed)
        icon = QStyle::SP_DialogApplyButton;
    else if (outcome.result == FixFailed || (outcome.result == BackupFailed && !outcome.backupKept))
        icon = QStyle::SP_MessageBoxCritical;
    else if (outcome.result == BackupFailed || !outcome.refusal.isEmpty())
        icon = QStyle::SP_MessageBoxWarning;
    else if (outcome.result == NotFixed)
        icon = QStyle::SP_ArrowRight;
    row.setIcon(1, QApplication::style()->standardIcon(icon));
    row.setData(1, Qt::AccessibleTextRole, QStringLiteral("%1 (%2)").arg(statusText(outcome.result), mark));
    row.setData(1, Qt::AccessibleDescriptionRole, row.toolTip(1));
}

void Sonarell::settleRows()
{
    QTreeWidget *const list = m_ui->listFiles;
    list->setCurrentIndex(QModelIndex());
    list->clearSelection();
    list->scrollToTop();
    fitColumns();
    updateActions();
    showDetails();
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
    addPaths(paths);
}
