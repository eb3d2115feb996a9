// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QString>

// Paths as the command line writes them in its text output and messages, and
// as the window lists them: one path per line, whatever its name holds, never
// two names that read the same, and never a name that reads as another.
//
// A backslash is written "\\", a newline "\n", a tab "\t", a carriage return
// "\r", any other control character (U+0000 to U+001F, U+007F) "\xHH". The
// C1 controls (U+0080 to U+009F) and the invisible marks that reorder text
// (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) are written
// "\uHHHH": "talk\u202egpj.swf" would otherwise show as "talkfws.jpg"; every
// other character as it is. On Windows the backslash is the folder separator
// and cannot be part of a name, so it is left as it is there. JSON output
// needs none of this: its own string escaping already keeps a value on its
// line.
QString escapedPath(const QString &path);

// A name as the file system holds it, when it is not valid in the system's
// file-name encoding (UTF-8): every byte that is not part of a valid UTF-8
// sequence is written "\xHH", the rest as escapedPath writes it.
QString escapedName(const QByteArray &rawName);

// An entry of folder whose name the system cannot decode: the folder as
// escapedPath writes it, the separator, and the name as escapedName does.
QString escapedEntry(const QString &folder, const QByteArray &rawName);
