// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "app/busycursor.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

class QProgressBar;
class QProgressDialog;
class QWidget;

// What the window shows while a job reads, repairs or restores files: the
// busy cursor for as long as this object lives and, once the work has lasted
// delay (and no question of the run is open), a window-modal progress dialog that names the file in hand, shows
// how far its rewrite is, and offers Cancel. It is fed by the job's signals
// and never lets events through itself: the window's own event loop runs
// meanwhile.
//
// The dialog's text is brought up to date at most every 50 ms, so thousands
// of small files cost a few updates rather than one each.
//
// One object per run; it owns its dialog. The window it is given must
// outlive it.
class WorkProgress
{
    Q_DECLARE_TR_FUNCTIONS(WorkProgress)

public:
    enum class Work { Reading, Repairing, Restoring };

    WorkProgress(QWidget *window, Work work, std::chrono::milliseconds delay);
    ~WorkProgress();
    WorkProgress(const WorkProgress &) = delete;
    WorkProgress &operator=(const WorkProgress &) = delete;

    // The ordinal-th (0-based) of total files is started.
    void started(qsizetype ordinal, qsizetype total, const QString &path);
    // The rewrite of the file in hand has written done of total bytes.
    void bytesWritten(qint64 done, qint64 total);

    // While the run asks the user something, the dialog does not come up
    // over the question: falling due meanwhile, it shows once answered.
    void setAsking(bool asking);

    QProgressDialog *dialog() const { return m_dialog.get(); }
    // The dialog when it shows, else the window: where a question of the run
    // belongs, so that it comes up in front of what the user sees.
    QWidget *questionParent() const;

    // The dialog's line for the ordinal-th (0-based) of total files, such as
    // "Repairing 3 of 12: intro.swf": counts as locale writes numbers (with
    // its group separator), the file's name without its folder.
    static QString stepText(Work work, qsizetype ordinal, qsizetype total, const QString &path, const QLocale &locale);
    // The second line while a large file is rewritten: "12.5 MiB of 256 MiB".
    static QString bytesText(qint64 done, qint64 total, const QLocale &locale);

private:
    struct Step
    {
        qsizetype ordinal = 0;
        qsizetype total = 0;
        QString path;
        qint64 bytesDone = 0;
        qint64 bytesTotal = 0;
    };

    void update();
    void showDialog();

    QWidget *const m_window;
    const Work m_work;
    const QLocale m_locale;
    const BusyCursor m_cursor;
    const std::unique_ptr<QProgressDialog> m_dialog;
    // Owned by the dialog; set directly, because the dialog's own setValue
    // lets events through while it is modal.
    QProgressBar *m_bar = nullptr;
    Step m_step;
    QTimer m_updateTimer;
    // The dialog's own timer is stopped; this one shows it, unless a
    // question is open.
    QTimer m_showTimer;
    bool m_asking = false;
    bool m_due = false;
};
