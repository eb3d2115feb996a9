// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>
#include <QtGlobal>

namespace FileSafety {

// What the checks here need to know of a file, in the same terms on every
// system: which file it is, and what tells that its bytes changed. On Unix
// these come from stat; on Windows from the open handle (the volume's serial
// number and the file's index on it, which a rename keeps and a new file
// under the name does not).
struct FileState
{
    quint64 device = 0;
    quint64 index = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    // When the file's entry last changed (its metadata among it): a copy cut
    // short and grown back to its size still shows here.
    qint64 changedNs = 0;
    bool regular = false;
    // The owner's user id, where the system has owners a check can compare
    // by number (Unix); Windows keeps owners as security identifiers in the
    // access control list, which a backup takes over from its file anyway.
    bool hasOwner = false;
    quint32 owner = 0;

    bool sameFile(const FileState &other) const { return device == other.device && index == other.index; }
    // The same file with the same bytes as far as size and times tell.
    bool sameState(const FileState &other) const
    {
        return sameFile(other) && size == other.size && modifiedNs == other.modifiedNs && changedNs == other.changedNs;
    }
};

// The state of the file open as descriptor; false with errno set.
bool StateOfOpenFile(int descriptor, FileState *state);

// The state of the file path names, links followed; false with errno set.
// Only a look: a file held open elsewhere without sharing is still seen.
bool StateOfPath(const QString &path, FileState *state);

// Closes a descriptor the file-safety layer handed out.
void CloseDescriptor(int descriptor);

// The words for why an open or a look here failed with the errno value
// error, said right after it: on Windows the system's own last error, which
// names a file in use by another program where errno cannot.
QString OpenFailure(int error);

} // namespace FileSafety
