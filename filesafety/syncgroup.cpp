// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/syncgroup.h"

#include "filesafety/syncring.h"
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
    // Then the syncs, side by side where the system can take them so: each
    // sync after the first still ends with a flush of the disk's cache,
    // which the disk then does once for all of them.
    std::vector<int> errors;
    if (sync || !SyncSideBySide(descriptors, errors)) {
        errors.assign(descriptors.size(), 0);
        for (size_t i = 0; i < descriptors.size(); ++i) {
            if (descriptors[i] >= 0)
                errors[i] = sync ? sync(descriptors[i]) : SyncData(descriptors[i]);
        }
    }
    for (const int error : errors) {
        if (error != 0)
            return error;
    }
    return 0;
}

} // namespace FileSafety
