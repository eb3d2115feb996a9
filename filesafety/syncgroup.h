// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <functional>
#include <vector>

namespace FileSafety {

// Brings one file's written data to the disk: 0 or an errno value.
using SyncFunction = std::function<int(int descriptor)>;

// Makes the new files of many replacements durable together.
//
// A file may replace another only once its new bytes are on the disk, and
// syncs one after the other, each started only when the one before is done,
// cost a journal commit and a flush of the disk's cache per file: for a
// folder of small recordings a run would wait for the disk far longer than
// it works. Here the write-back of every file is started first, so that the
// disk takes all their bytes in one go; then the run waits until all of them
// are written; and then each file is synced: the first sync commits the
// journal transaction that holds what all of them changed, and the others
// find theirs committed already. Every file is still made durable by
// its own sync before anything is replaced with it; only the waiting is
// shared. Where the system allows, those syncs are submitted together
// (SyncSideBySide), so that the flushes of the disk's cache they end with
// are folded into one.
//
// Returns 0, or the errno of the first sync that failed; the files after it
// are synced all the same, but a caller must treat every file of the group
// as failed: none of them may replace its original. An empty sync stands
// for fdatasync (side by side where it can be); a sync given is called for
// each file in the group's order, one after the other. A descriptor below 0
// is passed over.
int SyncTogether(const std::vector<int> &descriptors, const SyncFunction &sync = SyncFunction());

} // namespace FileSafety
