// SPDX-License-Identifier: GPL-3.0-or-later

#include "cli/consoletext.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

QByteArray consoleBytes(const QString &text)
{
#ifdef Q_OS_WIN
    return text.toUtf8();
#else
    return text.toLocal8Bit();
#endif
}

ConsoleSpeaksUtf8::ConsoleSpeaksUtf8()
{
#ifdef Q_OS_WIN
    // 0 when there is no console (output to a file or a pipe only).
    m_previousCodePage = ::GetConsoleOutputCP();
    if (m_previousCodePage != 0 && m_previousCodePage != CP_UTF8)
        ::SetConsoleOutputCP(CP_UTF8);
#endif
}

ConsoleSpeaksUtf8::~ConsoleSpeaksUtf8()
{
#ifdef Q_OS_WIN
    if (m_previousCodePage != 0 && m_previousCodePage != CP_UTF8)
        ::SetConsoleOutputCP(m_previousCodePage);
#endif
}
