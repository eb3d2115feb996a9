// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "app/busycursor.h"
#include "repair/batch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocale>

#include <chrono>
#include <memory>
#include <optional>

class QProgressDialog;
class QWidget;

// What the window shows while it reads or repairs files: the busy cursor for
// as long as this object lives and, once the work has lasted delay (or is
// expected to), a window-modal progress dialog that names the file in hand
// and offers Cancel. Events are let through about every 50 ms, between files
// and while a file is in hand, so the window repaints during one long file
// while thousands of small files cost no more than a few updates; the
// dialog's modality keeps the user's input away from the window meanwhile.
//
// One object per run: make it when the work starts, give control() to the
// batch, and let the object go once the batch has returned. It owns its
// dialog; the window it is given must outlive it.
class WorkProgress
{
    Q_DECLARE_TR_FUNCTIONS(WorkProgress)

public:
    enum class Work { Reading, Repairing };

    WorkProgress(QWidget *window, Work work, std::chrono::milliseconds delay);
    ~WorkProgress();
    WorkProgress(const WorkProgress &) = delete;
    WorkProgress &operator=(const WorkProgress &) = delete;

    // Steering for a batch: onStarted shows the file in hand, shouldStop is
    // true once Cancel was pressed, whileWaiting keeps the window alive.
    // onDone and procedure are left to the caller. Valid while this lives.
    BatchControl control();

    // The files paths stand for (listPath of each, in order). The walk runs
    // on a thread of its own while the window keeps repainting: a whole
    // drive or a network share can take a while. It cannot be cancelled;
    // Cancel applies to the files found.
    QStringList listFiles(const QStringList &paths);

    // Cancel was pressed, or the dialog closed: no further file is started.
    bool cancelled() const;

    // The dialog's line for the ordinal-th (0-based) of total files, such as
    // "Repairing 3 of 12: intro.swf": counts as locale writes numbers (with
    // its group separator), the file's name without its folder.
    static QString stepText(Work work, qsizetype ordinal, qsizetype total, const QString &path, const QLocale &locale);

private:
    struct Step
    {
        qsizetype ordinal = 0;
        qsizetype total = 0;
        QString path;
    };

    void started(qsizetype ordinal, qsizetype total, const QString &path);
    // Shows the file in hand, if that changed, and lets events through.
    void update();

    const Work m_work;
    const QLocale m_locale;
    const BusyCursor m_cursor;
    const std::unique_ptr<QProgressDialog> m_dialog;
    // The file started last, until the dialog shows it.
    std::optional<Step> m_pending;
    QElapsedTimer m_sinceUpdate;
};
