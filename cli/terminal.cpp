// SPDX-License-Identifier: GPL-3.0-or-later

#include "cli/terminal.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
// Tells whether standard input and standard error are terminals, under the C runtime's underscored
// names on Windows.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

bool standardInputIsTerminal()
{
    return isatty(fileno(stdin)) != 0;
}

bool standardErrorIsTerminal()
{
    return isatty(fileno(stderr)) != 0;
}
