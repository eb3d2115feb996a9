// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/fixresult.h"

#include <iterator>

QString statusText(FixResult result)
{
    // Indexed by the value of FixResult, so the order here must follow the enum.
    static const char *const texts[] = {
        "Unknown",   "Not a Capturon video", "No Audio found", "No MP3 data", "Not fixed", "Fixed",
        "Not a SWF", "Could not back up",    "Fix failed",
    };
    // The bound is the table's own size: a result without a text gives an empty string.
    if (result < 0 || result >= qint32(std::size(texts)))
        return QString();
    return QString::fromLatin1(texts[result]);
}

bool isRepairable(FixResult result)
{
    return result == Unknown || result == NotFixed || result == BackupFailed || result == FixFailed;
}
