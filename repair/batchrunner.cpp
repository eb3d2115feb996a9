// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/batchrunner.h"

#include <QScopeGuard>
#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

// How often the calling thread comes up for air while files are in hand.
constexpr std::chrono::milliseconds WakeInterval(50);

// A question a worker waits on until the calling thread has answered it.
struct PendingQuestion
{
    // The item whose work asks.
    qsizetype index = 0;
    QString path;
    bool answered = false;
    bool answer = false;
};

struct ItemResult
{
    FixOutcome outcome;
    std::exception_ptr error;
};

// Everything the calling thread and the workers share, under one lock.
class Shared
{
public:
    explicit Shared(qsizetype count)
        : results(size_t(count))
    {
    }

    std::mutex mutex;
    // Wakes the calling thread: a result, a question, or a worker gone.
    std::condition_variable toCaller;
    // Wakes an idle worker: an item to do, or the end. Only idle workers
    // wait here, so one item wakes one of them.
    std::condition_variable toWorkers;
    // Wakes the workers waiting for an answer: an answer, or the end.
    std::condition_variable answered;
    std::deque<qsizetype> queue;
    bool closed = false;
    // Items whose result is in, reported or not.
    qsizetype finished = 0;
    std::vector<std::optional<ItemResult>> results;
    std::deque<PendingQuestion *> questions;
    // What the calling thread waits for, so that only what it waits for
    // wakes it: with dozens of items in hand, a wake for every pause and
    // every result out of order costs more than the work it hands out.
    // The result it reports next:
    qsizetype awaited = 0;
    // Whether it has room in hand for another item, so that a pause or a
    // finished item (one fewer at work) lets it start one:
    bool roomInHand = true;

    // The question to put now, or null: questions are put in list order, so
    // that a user answers them as the list reads and a run on many jobs asks
    // what a run on one asks, in the same order. A question waits while an
    // item before it is still in hand, since that one may yet ask too.
    // Called under the lock.
    std::deque<PendingQuestion *>::iterator nextQuestion(qsizetype reported)
    {
        auto first = questions.begin();
        for (auto it = questions.begin(); it != questions.end(); ++it) {
            if ((*it)->index < (*first)->index)
                first = it;
        }
        if (first == questions.end())
            return first;
        for (qsizetype i = reported; i < (*first)->index; ++i) {
            if (!results[size_t(i)].has_value())
                return questions.end();
        }
        return first;
    }
};

void workerLoop(Shared &shared, const std::function<FixOutcome(qsizetype, const OverwriteQuestion &)> &work,
                bool canAsk)
{
    // Put to the calling thread and waited for; the worker holds no lock
    // while it waits, so other workers go on.
    qsizetype index = 0;
    const OverwriteQuestion relay = [&shared, &index](const QString &path) {
        PendingQuestion question;
        question.index = index;
        question.path = path;
        std::unique_lock<std::mutex> lock(shared.mutex);
        shared.questions.push_back(&question);
        shared.toCaller.notify_all();
        // A run that ends meanwhile (an error elsewhere) answers no.
        shared.answered.wait(lock, [&] { return question.answered || shared.closed; });
        return question.answered && question.answer;
    };
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(shared.mutex);
            shared.toWorkers.wait(lock, [&] { return shared.closed || !shared.queue.empty(); });
            if (shared.queue.empty())
                return;
            index = shared.queue.front();
            shared.queue.pop_front();
        }
        ItemResult result;
        try {
            result.outcome = work(index, canAsk ? relay : OverwriteQuestion());
        } catch (...) {
            // Carried to the calling thread, which decides; a thread must not
            // let it go (that would end the program).
            result.error = std::current_exception();
        }
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.results[size_t(index)] = std::move(result);
            ++shared.finished;
            wake = index == shared.awaited || shared.roomInHand;
        }
        // Outside the lock, so that the caller does not wake into a lock
        // still held.
        if (wake)
            shared.toCaller.notify_one();
    }
}

// Closes the queue and joins the workers however the run ends.
class Workers
{
public:
    explicit Workers(Shared &shared)
        : m_shared(shared)
    {
    }
    ~Workers()
    {
        {
            std::lock_guard<std::mutex> lock(m_shared.mutex);
            m_shared.closed = true;
            m_shared.toWorkers.notify_all();
            m_shared.answered.notify_all();
        }
        for (std::thread &thread : m_threads)
            thread.join();
    }
    Workers(const Workers &) = delete;
    Workers &operator=(const Workers &) = delete;

    void start(std::function<void()> body) { m_threads.emplace_back(std::move(body)); }

private:
    Shared &m_shared;
    std::vector<std::thread> m_threads;
};

} // namespace

void RunPacing::pause()
{
    ++m_paused;
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_wake)
        m_wake();
}

void RunPacing::resume()
{
    --m_paused;
}

void RunPacing::setWake(std::function<void()> wake)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_wake = std::move(wake);
}

qsizetype runBatch(qsizetype count, const std::function<QString(qsizetype index)> &pathOf,
                   const std::function<FixOutcome(qsizetype index, const OverwriteQuestion &ask)> &work,
                   const OverwriteQuestion &ask, const BatchControl &control, RunPacing *pacing)
{
    if (count <= 0)
        return 0;
    const qsizetype jobs = std::min<qsizetype>(std::max(control.jobs, 1), count);
    const qsizetype inHand = pacing ? std::min<qsizetype>(std::max<qsizetype>(pacing->maxInHand(), jobs), count) : jobs;
    Shared shared(count);
    Workers workers(shared);
    for (qsizetype i = 0; i < inHand; ++i)
        workers.start([&shared, &work, canAsk = bool(ask)] { workerLoop(shared, work, canAsk); });
    if (pacing) {
        pacing->setWake([&shared] {
            // The pause is counted outside the lock: taking the lock after it
            // makes sure that the caller either saw it or already sleeps, and
            // so is woken.
            bool wake = false;
            {
                const std::lock_guard<std::mutex> lock(shared.mutex);
                wake = shared.roomInHand;
            }
            if (wake)
                shared.toCaller.notify_one();
        });
    }
    const auto forgetWake = qScopeGuard([pacing] {
        if (pacing)
            pacing->setWake({});
    });

    qsizetype started = 0;
    qsizetype reported = 0;
    bool stopping = false;
    // Whether another item may start: fewer than inHand in hand, and fewer
    // than jobs of those at work. Under the lock.
    const auto roomForAnother = [&] {
        if (stopping || started >= count || started - reported >= inHand)
            return false;
        const qsizetype atWork = started - shared.finished - (pacing ? pacing->paused() : 0);
        return atWork < jobs;
    };
    const auto mayStart = [&] {
        const std::lock_guard<std::mutex> lock(shared.mutex);
        return roomForAnother();
    };
    for (;;) {
        // Hand out files while there is room. Stopping is decided here, on
        // the calling thread, before each file starts.
        while (mayStart()) {
            if (control.shouldStop && control.shouldStop()) {
                stopping = true;
                break;
            }
            if (control.onStarted)
                control.onStarted(started, count, pathOf(started));
            {
                const std::lock_guard<std::mutex> lock(shared.mutex);
                shared.queue.push_back(started++);
            }
            shared.toWorkers.notify_one();
        }
        if (reported == started)
            break;

        std::unique_lock<std::mutex> lock(shared.mutex);
        shared.awaited = reported;
        shared.roomInHand = !stopping && started < count && started - reported < inHand;
        shared.toCaller.wait_for(lock, WakeInterval, [&] {
            return shared.nextQuestion(reported) != shared.questions.end()
                    || shared.results[size_t(reported)].has_value() || (pacing && roomForAnother());
        });
        // Questions first: a worker waiting on one holds up its file.
        for (auto next = shared.nextQuestion(reported); next != shared.questions.end();
             next = shared.nextQuestion(reported)) {
            PendingQuestion *question = *next;
            shared.questions.erase(next);
            lock.unlock();
            const bool answer = ask(question->path);
            lock.lock();
            question->answer = answer;
            question->answered = true;
            shared.answered.notify_all();
        }
        while (reported < started && shared.results[size_t(reported)].has_value()) {
            ItemResult result = std::move(*shared.results[size_t(reported)]);
            lock.unlock();
            if (result.error) {
                // No further file starts; the workers finish what they hold
                // when they are joined, before the error goes on.
                {
                    std::lock_guard<std::mutex> closing(shared.mutex);
                    shared.queue.clear();
                }
                std::rethrow_exception(result.error);
            }
            if (control.onDone)
                control.onDone(reported, result.outcome);
            ++reported;
            lock.lock();
        }
        lock.unlock();
        if (control.whileWaiting && reported < started)
            control.whileWaiting();
    }
    return reported;
}
