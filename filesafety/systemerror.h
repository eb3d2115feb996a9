// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

#include <cstring>

namespace FileSafety {

// The system's words for an errno value, as the user reads them in a
// reason ("No space left on device").
inline QString SystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace FileSafety
