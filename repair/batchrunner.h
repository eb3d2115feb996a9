// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "repair/batch.h"

#include <functional>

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
qsizetype runBatch(qsizetype count, const std::function<QString(qsizetype index)> &pathOf,
                   const std::function<FixOutcome(qsizetype index, const OverwriteQuestion &ask)> &work,
                   const OverwriteQuestion &ask, const BatchControl &control);
