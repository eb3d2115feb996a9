// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <vector>

namespace FileSafety {

// Brings the written data of many open files to the disk with all their
// syncs (fdatasync) submitted at once, through one io_uring, and waits for
// all of them.
//
// Syncs issued one after the other each end with a flush of the disk's
// cache, even when the journal commit they wait for was made by the sync
// before: the disk then flushes once per file. Submitted together they are
// under way at once, and the block layer folds the flushes that wait side by
// side into one. The kernel runs them on its own workers; no thread of this
// program waits for any of them.
//
// errors gets one entry per descriptor: 0, or the errno of its sync. A
// descriptor below 0 is passed over with 0. Returns false, having synced
// nothing, where no ring can be had (a kernel without io_uring, or one that
// forbids it, as containers often do): the caller then syncs one by one. A
// sync the ring cannot carry for a descriptor is made by fdatasync instead.
bool SyncSideBySide(const std::vector<int> &descriptors, std::vector<int> &errors);

} // namespace FileSafety
