// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "swfparse/devicesource.h"

#include <QBuffer>

namespace SWFParse {

// A byte source held in memory. It starts empty at position 0 and grows as
// bytes are written at its end.
class CMemSource : public CDeviceSource
{
public:
    explicit CMemSource(bool writable);
    ~CMemSource() override;

    // Replaces the contents with bytes (shared, not copied) and rewinds to 0;
    // writable decides whether the source accepts writes from now on.
    bool SetContents(const QByteArray &bytes, bool writable);

    // The bytes held, without copying them.
    const QByteArray &Contents() const { return m_buffer.data(); }

protected:
    // The bytes held, for a subclass that fills them without the device; it
    // moves the position itself (MoveTo) and must not replace the array.
    QByteArray &Bytes() { return m_buffer.buffer(); }

private:
    QBuffer m_buffer;
};

} // namespace SWFParse
