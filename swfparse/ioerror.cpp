// SPDX-License-Identifier: GPL-3.0-or-later

#include "swfparse/ioerror.h"

namespace SWFParse {

// Builds the exception that failed reads and writes throw, pairing a fixed text chosen by kind
// with position, tag and system reason.
CIOError::CIOError(Kind kind, qint64 position, int tagCode, QString reason)
    : std::runtime_error(kind == Kind::Read ? "read error" : "write error")
    , m_kind(kind)
    , m_position(position)
    , m_tagCode(tagCode)
    , m_reason(std::move(reason))
{
}

QString CIOError::Describe() const
{
    const QString text = QString::fromLatin1(what());
    return m_reason.isEmpty() ? text : text + QStringLiteral(": ") + m_reason;
}

void CIOError::SetTagCode(int tagCode)
{
    // The first tag code set wins: an error already carrying 12 keeps it, while one thrown with -1
    // takes the caller's.
    if (m_tagCode < 0)
        m_tagCode = tagCode;
}

void CIOError::ThrowReadError(qint64 position, const QString &reason)
{
    throw CIOError(Kind::Read, position, -1, reason);
}

void CIOError::ThrowWriteError(qint64 position, const QString &reason)
{
    throw CIOError(Kind::Write, position, -1, reason);
}

} // namespace SWFParse
