// SPDX-License-Identifier: GPL-3.0-or-later

#include "support/renameover.h"

#include <QDir>
#include <QFile>

#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

bool renameOver(const QString &from, const QString &to)
{
#ifdef Q_OS_WIN
    return ::ReplaceFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(to).utf16()),
                          reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(from).utf16()), nullptr, 0,
                          nullptr, nullptr);
#else
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#endif
}
