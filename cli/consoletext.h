// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QString>

// The bytes the command line writes for a text, on standard output and
// standard error alike. On Windows they are UTF-8: the ANSI code page holds
// only a few hundred characters, so a name outside it would come out as
// question marks, and JSON read by another program must be UTF-8 anyway.
// Elsewhere they follow the locale, as every other program's output does.
QByteArray consoleBytes(const QString &text);

// For the length of a run, makes the console this program writes to show
// UTF-8 (Windows consoles otherwise read bytes in their own code page), and
// gives it back its code page afterwards, since the console belongs to the
// shell that started the program. Does nothing elsewhere, or without a
// console.
class ConsoleSpeaksUtf8
{
public:
    ConsoleSpeaksUtf8();
    ~ConsoleSpeaksUtf8();
    ConsoleSpeaksUtf8(const ConsoleSpeaksUtf8 &) = delete;
    ConsoleSpeaksUtf8 &operator=(const ConsoleSpeaksUtf8 &) = delete;

private:
    unsigned m_previousCodePage = 0;
};
