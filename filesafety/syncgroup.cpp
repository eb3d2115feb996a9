// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/syncgroup.h"

#include "filesafety/writeback.h"

namespace FileSafety {

int SyncTogether(const std::vector<int> &descriptors, const SyncFunction &sync)
{
    for (const int descriptor : descriptors) {
        if (descriptor >= 0)
            StartWriteBack(descriptor);
    }
    // Every file's data on the disk before the first sync: that sync's
    // journal commit then takes what all of them changed, and the syncs
    // after it find their part committed, instead of each waiting for a
    // commit of its own.
    for (const int descriptor : descriptors) {
        if (descriptor >= 0)
            WaitForWriteBack(descriptor);
    }
    int firstError = 0;
    for (const int descriptor : descriptors) {
        if (descriptor < 0)
            continue;
        const int error = sync ? sync(descriptor) : SyncData(descriptor);
        if (firstError == 0)
            firstError = error;
    }
    return firstError;
}

} // namespace FileSafety
