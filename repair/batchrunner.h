// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "repair/batch.h"

#include <atomic>
#include <functional>
#include <mutex>

// Lets a run keep more items in hand than it has jobs. An item whose work
// pauses to wait for something that needs no computing (its new bytes
// reaching the disk) says so, and the run starts the next item in its place,
// up to maxInHand items in hand; a paused item still counts as in hand, so a
// stop lets it finish. Without pacing, an item in hand is an item at work.
class RunPacing
{
public:
    explicit RunPacing(int maxInHand)
        : m_maxInHand(maxInHand)
    {
    }
    int maxInHand() const { return m_maxInHand; }

    // Called on a worker around a pause in its item's work.
    void pause();
    void resume();

    // For the run: how many items are paused now, and whom to wake when one
    // pauses (empty: nobody).
    int paused() const { return m_paused; }
    void setWake(std::function<void()> wake);

private:
    const int m_maxInHand;
    std::atomic<int> m_paused { 0 };
    std::mutex m_mutex;
    std::function<void()> m_wake;
};

// Runs work for each of count items on up to control.jobs worker threads,
// while the calling thread hands the items out in order, answers the
// workers' questions and reports: onStarted, onDone (in item order),
// shouldStop and whileWaiting all run on the calling thread.
//
// work gets the item's index and a question that, asked on a worker, is put
// to ask on the calling thread, one at a time and in item order: a question
// waits until every item before its own is done or has asked. An exception that leaves work
// is thrown again on the calling thread when its item's turn to be reported
// comes, after every worker has stopped. Returns how many items were done.
//
// With pacing, up to pacing->maxInHand() items are in hand on as many
// threads, and a new one starts while fewer than control.jobs are at work.
qsizetype runBatch(qsizetype count, const std::function<QString(qsizetype index)> &pathOf,
                   const std::function<FixOutcome(qsizetype index, const OverwriteQuestion &ask)> &work,
                   const OverwriteQuestion &ask, const BatchControl &control, RunPacing *pacing = nullptr);
