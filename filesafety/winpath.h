// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QtGlobal>

#ifdef Q_OS_WIN

#include <QString>

#include <string>

namespace FileSafety {

// path as the wide Windows API takes it: absolute, with backslashes, and in
// the "\\?\" form (or "\\?\UNC\" for a share), so that a recording deep in
// an archive folder is reached beyond MAX_PATH and a name is passed to the
// file system exactly as it is spelt, never through the ANSI code page.
std::wstring WidePath(const QString &path);

} // namespace FileSafety

#endif
