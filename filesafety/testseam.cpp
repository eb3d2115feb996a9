// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/testseam.h"

namespace FileSafety {

namespace {

std::function<void(const QString &path)> &afterChecks()
{
    // Constructed on first use, so it is ready even during another file's static initialisation;
    // it starts out empty.
    static std::function<void(const QString &path)> move;
    return move;
}

std::function<void(const QString &path)> &whileLookedAt()
{
    static std::function<void(const QString &path)> act;
    return act;
}

} // namespace

void AfterChecks(const QString &path)
{
    // Calling an empty std::function would throw std::bad_function_call.
    if (afterChecks())
        afterChecks()(path);
}

void SetAfterChecksForTesting(const std::function<void(const QString &path)> &move)
{
    afterChecks() = move;
}

void WhileTemporaryLookedAt(const QString &path)
{
    if (whileLookedAt())
        whileLookedAt()(path);
}

void SetWhileTemporaryLookedAtForTesting(const std::function<void(const QString &path)> &act)
{
    whileLookedAt() = act;
}

} // namespace FileSafety
