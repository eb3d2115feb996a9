// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

#include <atomic>
#include <cstdio>

// Lines written to a C stream, each flushed as it is written so that a
// reader of a pipe sees every file as it is done, and checked: output that
// does not arrive (a full disk, a closed pipe) must not pass for success.
class LineOutput
{
public:
    explicit LineOutput(std::FILE *stream)
        : m_stream(stream)
    {
    }

    // Writes text and a line end and flushes them. Returns false, and keeps
    // the system's reason, when they could not be written; after a failure
    // nothing more is written, so a reader never gets lines with a gap.
    bool writeLine(const QString &text);

    // Safe to ask from any thread (a run's workers ask whether to stop).
    bool failed() const { return m_failed.load(std::memory_order_acquire); }
    // The failure was a pipe whose reader went away (EPIPE): the reader
    // wants no more, which stops a run as SIGPIPE would, not as an error.
    bool readerGone() const { return m_readerGone; }
    // Why the first failed write failed, in the system's words.
    const QString &error() const { return m_error; }

private:
    std::FILE *const m_stream;
    QString m_error;
    bool m_readerGone = false;
    std::atomic<bool> m_failed { false };
};
