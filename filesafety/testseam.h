// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

#include <functional>

namespace FileSafety {

// The moment between the checks made on a file and the first byte copied
// from it or written over it: what another user might do to the path just
// then must not reach the copy. A test puts its move here (swapping the
// path for a link, cutting a file) so that a race the code must survive
// happens every time rather than by luck. Nothing is called outside tests.
void AfterChecks(const QString &path);

// Until the next call; empty removes it. Not for use while other threads
// repair files.
void SetAfterChecksForTesting(const std::function<void(const QString &path)> &move);

// The moment a cleaner has a temporary file open to look whether it is a
// dead run's: the run that made it may be letting go of it just then, and
// a test removes or renames it here, as that run would, to see that the
// look is not in its way. Nothing is called outside tests.
void WhileTemporaryLookedAt(const QString &path);

// Until the next call; empty removes it.
void SetWhileTemporaryLookedAtForTesting(const std::function<void(const QString &path)> &act);

} // namespace FileSafety
