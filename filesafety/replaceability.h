// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

namespace FileSafety {

// The file that a replacement of path renames over: where path leads when it
// is a symbolic link (renaming over the link would turn it into a plain
// file), path itself otherwise; its name as the folder holds it
// (StoredPath).
QString ReplacedPath(const QString &path);

// The same for stored, a path StoredPath gave already: only a link is
// followed, and the spelling of a name that is none is not looked up again.
QString ReplacedPathOfStored(const QString &stored);

// path with its last name spelt as the folder holds it. A folder that
// ignores letter case (FAT, exFAT, NTFS, a case-folding folder) finds
// talk.swf under Talk.SWF, and a rename to Talk.SWF would change the stored
// name: a replacement must take the name the folder has. path itself where
// the folder holds that very name, where letter case counts, or where
// nothing is there.
QString StoredPath(const QString &path);

// Why no backup of the file at path may be made (or restored) beside path;
// empty when it may. A backup lies beside the name the user gave, and takes
// the file's own permissions: that keeps its bytes from anyone who could not
// read the file only where the file lies in the same folder. A symbolic link
// to a file in another folder (which may be private) is therefore refused.
QString WhyNoBackupBeside(const QString &path);

// Why this process cannot replace the file at path with a new one under its
// name, in words that name what stops it; empty when it can. Asked before
// anything is written for it (a backup among them), so that a refusal known
// in advance leaves nothing behind.
//
// It judges as the kernel and rm -i do: the file and its folder must not be
// immutable or append-only (chattr +i, +a), the folder must be writable, the
// file itself writable for this user (write protection counts even though
// the folder alone would allow a rename), and a sticky folder (like /tmp)
// lets only the owners of the file or the folder, or root, replace the
// file. And the new file must be able to keep the file's owner and group:
// another user's file is never taken over by whoever repairs it.
//
// current, when not -1, is the file at path open for reading (the lock's
// descriptor): the file is then judged through it, its name not opened
// again, and the trial below fails if the name no longer leads to it.
QString WhyNotReplaceable(const QString &path, int current = -1);

// The same for target, the name ReplacedPath gave for the file: for a
// caller that has looked it up already and would otherwise have the name
// looked at again for every check.
QString WhyNotReplaceableAt(const QString &target, int current = -1);

} // namespace FileSafety
