// SPDX-License-Identifier: GPL-3.0-or-later

#include "swfparse/sparebuffer.h"

namespace SWFParse {

namespace {
// Freed with its thread.
thread_local QByteArray spare;
} // namespace

QByteArray TakeSpareBuffer(qint64 atLeast)
{
    if (spare.capacity() < atLeast)
        return QByteArray();
    QByteArray taken = std::move(spare);
    spare = QByteArray();
    // Emptied without letting go of its memory.
    taken.resize(0);
    return taken;
}

void KeepSpareBuffer(QByteArray &&buffer)
{
    QByteArray kept = std::move(buffer);
    buffer = QByteArray();
    // One shared with another array would be copied at its first write.
    if (kept.isDetached() && kept.capacity() > spare.capacity())
        spare = std::move(kept);
}

} // namespace SWFParse
