// SPDX-License-Identifier: GPL-3.0-or-later

#include "swfparse/sparebuffer.h"

#include <utility>

namespace SWFParse {

namespace {
// The open scope's buffer; a plain pointer, which needs nothing done when
// its thread ends.
thread_local QByteArray *spareOfThread = nullptr;
} // namespace

CSpareBufferScope::CSpareBufferScope()
{
    if (!spareOfThread) {
        spareOfThread = &m_spare;
        m_open = true;
    }
}

CSpareBufferScope::~CSpareBufferScope()
{
    if (m_open)
        spareOfThread = nullptr;
}

QByteArray TakeSpareBuffer(qint64 atLeast)
{
    if (!spareOfThread || spareOfThread->capacity() < atLeast)
        return QByteArray();
    QByteArray taken = std::exchange(*spareOfThread, QByteArray());
    // Emptied without letting go of its memory.
    taken.resize(0);
    return taken;
}

void KeepSpareBuffer(QByteArray &&buffer)
{
    QByteArray kept = std::exchange(buffer, QByteArray());
    // One shared with another array would be copied at its first write.
    if (spareOfThread && kept.isDetached() && kept.capacity() > spareOfThread->capacity())
        *spareOfThread = std::move(kept);
}

} // namespace SWFParse
