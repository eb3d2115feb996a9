// SPDX-License-Identifier: GPL-3.0-or-later

#include "cli/progress.h"

#include "cli/consoletext.h"

#include <cstdio>

namespace {
// Runs that end sooner never show a progress line.
constexpr qint64 delayMs = 1000;
} // namespace

Progress::Progress(bool enabled)
    : m_enabled(enabled)
{
    m_sinceStart.start();
}

Progress::~Progress()
{
    clear();
}

void Progress::show(const QString &text)
{
    if (!m_enabled || m_sinceStart.elapsed() < delayMs)
        return;
    clear();
    write(text);
    m_shownLength = text.size();
}

void Progress::clear()
{
    if (m_shownLength == 0)
        return;
    // Blanks over the old text rather than a terminal control sequence, which
    // not every console understands.
    write(QLatin1Char('\r') + QString(m_shownLength, QLatin1Char(' ')) + QLatin1Char('\r'));
    m_shownLength = 0;
}

void Progress::write(const QString &text)
{
    std::fputs(consoleBytes(text).constData(), stderr);
    std::fflush(stderr);
}
