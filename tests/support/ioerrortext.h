// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "swfparse/ioerror.h"

#include <QString>

// The text of the byte-source failure (SWFParse::CIOError) that action throws,
// or an empty string when it throws none. Any other exception passes on, so a
// QString error or std::bad_alloc where a CIOError belongs still fails the test.
template <typename Action> QString ioErrorText(Action &&action)
{
    try {
        action();
    } catch (const SWFParse::CIOError &error) {
        return QString::fromLatin1(error.what());
    }
    return QString();
}
