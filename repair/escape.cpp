// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/escape.h"

#include <QDir>

namespace {

QString hexEscape(uint value)
{
    return QStringLiteral("\\x%1").arg(value, 2, 16, QLatin1Char('0'));
}

// Characters that show as nothing yet change what is shown around them: the
// C1 controls, and the marks, embeddings, overrides and isolates of the
// Unicode bidirectional algorithm.
bool isHiddenFormatting(char16_t c)
{
    return (c >= 0x80 && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e)
            || (c >= 0x2066 && c <= 0x2069);
}

void appendEscaped(QString &text, QChar c)
{
    switch (c.unicode()) {
    case '\\':
#ifdef Q_OS_WIN
        text += c;
#else
        text += QLatin1String("\\\\");
#endif
        return;
    case '\n':
        text += QLatin1String("\\n");
        return;
    case '\t':
        text += QLatin1String("\\t");
        return;
    case '\r':
        text += QLatin1String("\\r");
        return;
    default:
        break;
    }
    if (c.unicode() < 0x20 || c.unicode() == 0x7f)
        text += hexEscape(c.unicode());
    else if (isHiddenFormatting(c.unicode()))
        text += QStringLiteral("\\u%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0'));
    else
        text += c;
}

// Length of the valid UTF-8 sequence that starts at bytes[at], or 0 when no
// valid sequence starts there (overlong forms and surrogates count as
// invalid, as they do for the system's decoder).
qsizetype utf8SequenceLength(const QByteArray &bytes, qsizetype at)
{
    const auto byte = [&](qsizetype i) { return uchar(bytes.at(i)); };
    const uchar lead = byte(at);
    if (lead < 0x80)
        return 1;
    qsizetype length = 0;
    uint min = 0;
    uint value = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        min = 0x80;
        value = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        min = 0x800;
        value = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        min = 0x10000;
        value = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > bytes.size())
        return 0;
    for (qsizetype i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80)
            return 0;
        value = (value << 6) | (byte(at + i) & 0x3f);
    }
    if (value < min || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
        return 0;
    return length;
}

} // namespace

QString escapedPath(const QString &path)
{
    QString text;
    text.reserve(path.size());
    for (const QChar c : path)
        appendEscaped(text, c);
    return text;
}

QString escapedName(const QByteArray &rawName)
{
    QString text;
    for (qsizetype at = 0; at < rawName.size();) {
        const qsizetype length = utf8SequenceLength(rawName, at);
        if (length == 0) {
            text += hexEscape(uchar(rawName.at(at)));
            ++at;
            continue;
        }
        text += escapedPath(QString::fromUtf8(rawName.constData() + at, length));
        at += length;
    }
    return text;
}

QString escapedEntry(const QString &folder, const QByteArray &rawName)
{
    return escapedPath(folder) + QDir::separator() + escapedName(rawName);
}
