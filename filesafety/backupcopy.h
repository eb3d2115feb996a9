// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

namespace FileSafety {

class CSyncGroup;

// Result of copyFile.
enum CopyResult : int {
    CopyFailed = -1,  // the old target could not be removed, or the copy failed
    CopyDeclined = 0, // the target exists and was left alone
    CopyMade = 1,
};

// Copies source to target, for a backup that must be trustworthy. The copy
// is made under a temporary name beside target, owner-only from its first
// byte, given source's owner, group, mode, ACL, extended attributes and
// attribute flags, flushed to the disk and only then renamed to target: the
// target name holds a complete backup or none (or the old one), whenever the
// run is stopped. When target exists, askOverwrite decides (an empty
// question keeps it); a yes replaces it by that rename, so the old backup
// stays until the new one is complete. A target that is the source itself,
// under another name or through a link, is never removed or written: that
// copy fails. On failure or decline, reason (when given) says why in the
// system's words.
// With a syncGroup, the copy is synced together with the other files of that
// group (see CSyncGroup) rather than alone.
CopyResult copyFile(const QString &source, const QString &target,
                    const std::function<bool(const QString &existing)> &askOverwrite, QString *reason = nullptr,
                    CSyncGroup *syncGroup = nullptr);

// Where a copy was put: the file the target name led to when it was made.
struct MadeCopy
{
    quint64 device = 0;
    quint64 inode = 0;
    bool made = false;
};

// The same for a source open as the descriptor source (for reading; read
// by position from its start, its offset left alone): the copy holds the
// bytes of the very file the caller opened, checked and locked, never of
// whatever its name leads to by now. made, when given, records the copy's
// identity for RemoveMadeCopy.
CopyResult copyFile(int source, const QString &target, const std::function<bool(const QString &existing)> &askOverwrite,
                    QString *reason = nullptr, CSyncGroup *syncGroup = nullptr, MadeCopy *made = nullptr);

// Removes the copy at target when the name still leads to the file made
// (MadeCopy), and only then: a file another program put there meanwhile
// stays. True when it was removed.
bool RemoveMadeCopy(const QString &target, const MadeCopy &made);

} // namespace FileSafety
