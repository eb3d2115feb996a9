// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QElapsedTimer>
#include <QString>

// The progress line on standard error: one line, rewritten in place, so a
// long run shows that it is moving. Only a terminal gets it, and only once
// the run has lasted a moment, so short runs and redirected output stay free
// of it.
class Progress
{
public:
    // enabled: whether standard error is a terminal.
    explicit Progress(bool enabled);
    ~Progress();

    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // Replaces the line's text.
    void show(const QString &text);
    // Takes the line away, so that a result or a question starts on a clean
    // line; the next show() draws it again.
    void clear();

private:
    void write(const QString &text);

    const bool m_enabled;
    QElapsedTimer m_sinceStart;
    qsizetype m_shownLength = 0;
};
