// SPDX-License-Identifier: GPL-3.0-or-later

// Another program that holds a file open without sharing it, as an editor
// or a player may: opens the file it is given, says "held" on its output,
// and keeps the file until its input ends. The tests start it through
// WindowsHold (windowshold.h).

#include <cstdio>

#include <windows.h>

#include <shellapi.h>

int main()
{
    int count = 0;
    wchar_t **arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!arguments || count != 2) {
        std::fputs("usage: holdopen FILE\n", stderr);
        return 2;
    }
    // No sharing at all: every other open of the file fails with a sharing
    // violation while this one lasts.
    HANDLE file = ::CreateFileW(arguments[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ::LocalFree(arguments);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("failed %lu\n", ::GetLastError());
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    char buffer[64];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) { }
    ::CloseHandle(file);
    return 0;
}
