// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>
#include <QtGlobal>

#include <stdexcept>

namespace SWFParse {

// A byte source could not deliver or accept the bytes asked of it ("read error",
// "write error"). It is deliberately not a QString: the parser turns QString
// exceptions thrown by hooks into OnError calls, but a failed read or write must
// travel past every parser to whoever drives it, because only that caller knows
// whether a half-read file is still worth anything.
//
// what() is only ever the bare text; where it happened and the system's reason
// travel beside it, for whoever wants to say more than the status a user
// sees.
class CIOError : public std::runtime_error
{
public:
    enum class Kind { Read, Write };

    explicit CIOError(Kind kind, qint64 position = -1, int tagCode = -1, QString reason = QString());

    Kind ErrorKind() const { return m_kind; }
    // The byte position in the source where the transfer failed; -1 when it
    // is not known.
    qint64 Position() const { return m_position; }
    // The code of the tag whose handling failed; -1 outside any tag (e.g.
    // while reading a file header or a tag header).
    int TagCode() const { return m_tagCode; }
    // The parser names the tag it was in when the failure passes through it;
    // a failure that already knows its tag keeps it.
    void SetTagCode(int tagCode);
    // Why the file refused, in the system's words ("No space left on
    // device"); empty when the source has no system to ask (memory, a
    // closed source, a count out of range).
    const QString &Reason() const { return m_reason; }
    // What failed and why, for a user: "write error: No space left on
    // device", or the bare text when there is no reason.
    QString Describe() const;

    [[noreturn]] static void ThrowReadError(qint64 position = -1, const QString &reason = QString());
    [[noreturn]] static void ThrowWriteError(qint64 position = -1, const QString &reason = QString());

private:
    Kind m_kind;
    qint64 m_position;
    int m_tagCode;
    QString m_reason;
};

} // namespace SWFParse
