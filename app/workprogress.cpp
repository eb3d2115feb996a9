// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/workprogress.h"

#include "repair/fileutils.h"

#include <QProgressDialog>

#include <algorithm>
#include <future>
#include <limits>

WorkProgress::WorkProgress(QWidget *window, Work work, std::chrono::milliseconds delay)
    : m_work(work)
    , m_locale(window->locale())
    , m_dialog(std::make_unique<QProgressDialog>(window))
{
    m_dialog->setWindowTitle(window->windowTitle());
    m_dialog->setWindowModality(Qt::WindowModal);
    m_dialog->setMinimumDuration(int(delay.count()));
    // The dialog goes when the run ends, never earlier by itself: a value
    // that reached the maximum would otherwise reset it and forget a Cancel.
    m_dialog->setAutoReset(false);
}

WorkProgress::~WorkProgress() = default;

BatchControl WorkProgress::control()
{
    BatchControl control;
    control.onStarted
            = [this](qsizetype ordinal, qsizetype total, const QString &path) { started(ordinal, total, path); };
    control.shouldStop = [this] { return cancelled(); };
    control.whileWaiting = [this] { update(); };
    return control;
}

QStringList WorkProgress::listFiles(const QStringList &paths)
{
    std::future<QStringList> walked = std::async(std::launch::async, [paths] {
        QStringList files;
        for (const QString &path : paths)
            files += listPath(path);
        return files;
    });
    // As often as the batch comes up for air while a file is in hand.
    while (walked.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        QCoreApplication::processEvents();
    return walked.get();
}

bool WorkProgress::cancelled() const
{
    return m_dialog->wasCanceled();
}

void WorkProgress::started(qsizetype ordinal, qsizetype total, const QString &path)
{
    // A cancelled dialog stays hidden: a new value would start its timer
    // again and bring it back for the file still in hand.
    if (cancelled())
        return;
    m_pending = Step { ordinal, total, path };
    // Updating the dialog and letting events through for each of thousands
    // of small files would cost more than reading them; the first file is
    // shown at once, later ones when the last update is 50 ms old, or by
    // whileWaiting while a long file is in hand.
    constexpr qint64 UpdateIntervalMs = 50;
    if (!m_sinceUpdate.isValid() || m_sinceUpdate.elapsed() >= UpdateIntervalMs)
        update();
}

void WorkProgress::update()
{
    if (m_pending && !cancelled()) {
        const Step step = *m_pending;
        // The bar counts files; a list longer than it can count is not
        // expected from a user, and would only make the bar coarse.
        constexpr qsizetype most = std::numeric_limits<int>::max();
        m_dialog->setMaximum(int(std::min(step.total, most)));
        m_dialog->setLabelText(stepText(m_work, step.ordinal, step.total, step.path, m_locale));
        // The dialog decides here whether the run has lasted, or will last,
        // long enough to be shown.
        m_dialog->setValue(int(std::min(step.ordinal, most)));
    }
    m_pending.reset();
    m_sinceUpdate.restart();
    QCoreApplication::processEvents();
}

QString WorkProgress::stepText(Work work, qsizetype ordinal, qsizetype total, const QString &path,
                               const QLocale &locale)
{
    const QString text = work == Work::Reading ? tr("Reading %1 of %2: %3") : tr("Repairing %1 of %2: %3");
    return text.arg(locale.toString(qint64(ordinal) + 1), locale.toString(qint64(total)), pathFileName(path));
}
