// SPDX-License-Identifier: GPL-3.0-or-later

#include "swfparse/memsource.h"

namespace SWFParse {

namespace {
// Keeps a byte source in a QBuffer whose open mode follows the writable flag, both at construction
// and when the contents are swapped.
QIODevice::OpenMode modeFor(bool writable)
{
    return writable ? QIODevice::ReadWrite : QIODevice::ReadOnly;
}
} // namespace

CMemSource::CMemSource(bool writable)
    : CDeviceSource(m_buffer, writable)
{
    m_buffer.open(modeFor(writable));
}

CMemSource::~CMemSource()
{
    Finish();
}

bool CMemSource::SetContents(const QByteArray &bytes, bool writable)
{
    m_writable = writable;
    ClearBits();
    // QBuffer ignores setData while open, so it is closed first.
    m_buffer.close();
    m_buffer.setData(bytes);
    m_buffer.open(modeFor(writable));
    ResetPosition();
    return true;
}

} // namespace SWFParse
