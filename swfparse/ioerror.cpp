// SPDX-License-Identifier: GPL-3.0-or-later

#include "swfparse/ioerror.h"

namespace SWFParse {

CIOError::CIOError(Kind kind, qint64 position, int tagCode)
    : std::runtime_error(kind == Kind::Read ? "read error" : "write error")
    , m_kind(kind)
    , m_position(position)
    , m_tagCode(tagCode)
{
}

void CIOError::SetTagCode(int tagCode)
{
    if (m_tagCode < 0)
        m_tagCode = tagCode;
}

void CIOError::ThrowReadError(qint64 position)
{
    throw CIOError(Kind::Read, position);
}

void CIOError::ThrowWriteError(qint64 position)
{
    throw CIOError(Kind::Write, position);
}

} // namespace SWFParse
