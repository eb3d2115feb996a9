// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/workprogress.h"

#include "app/statusnotes.h"

#include "repair/escape.h"
#include "repair/fileutils.h"

#include <QProgressBar>
#include <QProgressDialog>

#include <algorithm>
#include <limits>

namespace {

// Steps of the bar within one file, so that a large file moves it too.
constexpr qsizetype StepsPerFile = 100;

} // namespace

WorkProgress::WorkProgress(QWidget *window, Work work, std::chrono::milliseconds delay)
    : m_window(window)
    , m_work(work)
    , m_locale(window->locale())
    , m_dialog(std::make_unique<QProgressDialog>(window))
    , m_bar(new QProgressBar)
{
    m_dialog->setBar(m_bar);
    m_dialog->setWindowTitle(window->windowTitle());
    m_dialog->setWindowModality(Qt::WindowModal);
    // The dialog goes when the run ends, never earlier by itself.
    m_dialog->setAutoReset(false);
    m_dialog->setAutoClose(false);
    // Stops the timer by which the dialog would show itself: coming up
    // while a question of the run is open, it would cover the question.
    m_dialog->reset();
    m_bar->setRange(0, 0);

    m_showTimer.setSingleShot(true);
    QObject::connect(&m_showTimer, &QTimer::timeout, [this] { showDialog(); });
    m_showTimer.start(std::min(delay, std::chrono::milliseconds(std::numeric_limits<int>::max())));

    m_updateTimer.setSingleShot(true);
    m_updateTimer.setInterval(50);
    QObject::connect(&m_updateTimer, &QTimer::timeout, [this] { update(); });
}

WorkProgress::~WorkProgress() = default;

void WorkProgress::setAsking(bool asking)
{
    m_asking = asking;
    if (!asking && m_due)
        showDialog();
}

void WorkProgress::showDialog()
{
    // Nor does it come up before it can name the file in hand: the run's
    // first step may reach this thread after the timer has run out, and an
    // empty dialog says nothing.
    m_due = m_asking || m_step.path.isNull();
    if (!m_due && !m_dialog->wasCanceled())
        m_dialog->show();
}

QWidget *WorkProgress::questionParent() const
{
    return m_dialog->isVisible() ? static_cast<QWidget *>(m_dialog.get()) : m_window;
}

void WorkProgress::started(qsizetype ordinal, qsizetype total, const QString &path)
{
    const bool first = m_step.path.isNull();
    m_step = Step { ordinal, total, path, 0, 0 };
    if (first) {
        update();
        if (m_due && !m_asking)
            showDialog();
    } else if (!m_updateTimer.isActive())
        m_updateTimer.start();
}

void WorkProgress::bytesWritten(qint64 done, qint64 total)
{
    m_step.bytesDone = done;
    m_step.bytesTotal = total;
    if (!m_updateTimer.isActive())
        m_updateTimer.start();
}

void WorkProgress::update()
{
    if (m_dialog->wasCanceled())
        return;
    const Step &step = m_step;
    QString text = stepText(m_work, step.ordinal, step.total, step.path, m_locale);
    if (step.bytesTotal > 0)
        text += QLatin1Char('\n') + bytesText(step.bytesDone, step.bytesTotal, m_locale);
    m_dialog->setLabelText(text);
    // A list longer than the bar can count in steps of a file is counted in
    // files; no user is expected to list that many.
    constexpr qsizetype most = std::numeric_limits<int>::max();
    const qsizetype steps = step.total <= most / StepsPerFile ? StepsPerFile : 1;
    // A file written to its last byte still has its check and its commit
    // ahead: the bar reaches its end only when the run does.
    const qsizetype within = step.bytesTotal > 0 ? std::min(step.bytesDone * steps / step.bytesTotal, steps - 1) : 0;
    m_bar->setRange(0, int(std::min(step.total * steps, most)));
    m_bar->setValue(int(std::min(step.ordinal * steps + within, most)));
}

QString WorkProgress::stepText(Work work, qsizetype ordinal, qsizetype total, const QString &path,
                               const QLocale &locale)
{
    QString text;
    switch (work) {
    case Work::Reading:
        text = tr("Reading %1 of %2: %3");
        break;
    case Work::Repairing:
        text = tr("Repairing %1 of %2: %3");
        break;
    case Work::Restoring:
        text = tr("Restoring %1 of %2: %3");
        break;
    }
    return text.arg(locale.toString(qint64(ordinal) + 1), locale.toString(qint64(total)),
                    shortenedName(escapedPath(pathFileName(path)), 60));
}

QString WorkProgress::bytesText(qint64 done, qint64 total, const QLocale &locale)
{
    return tr("%1 of %2").arg(locale.formattedDataSize(done), locale.formattedDataSize(total));
}
