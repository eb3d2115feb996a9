#include "repair/fixresult.h"

#include <iterator>

QString statusText(int code)
{
    static const char *const texts[] = {
        "Unknown",          "Not a Capturon video", "No Audio found", "No MP3 data",       "Not fixed",
        "Fixed",            "Not a SWF",            "Could not back up", "Fix failed",
    };
    if (code < 0 || code >= int(std::size(texts)))
        return QString();
    return QString::fromLatin1(texts[code]);
}

bool isRepairable(int code)
{
    return code == Unknown || code == NotFixed || code == BackupFailed || code == FixFailed;
}
