// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#elif !defined(Q_OS_WIN)
class QSaveFile;
#endif

namespace FileSafety {

// The file that is about to replace a destination: a temporary file in the
// destination's folder, written at explicit offsets, then synced and renamed
// over the destination, which until that rename keeps its bytes.
//
// Open, write, Finish, Replace, in that order; Discard (or destruction) at
// any point before Replace removes the temporary file at once. A failed
// Finish or Replace discards too. Every failure leaves its reason in
// ErrorString().
//
// A destination that is a symbolic link stays a link: the file it leads to
// is replaced. On Unix the new file gets the old one's permission bits,
// owner, group, extended attributes and chattr flags (CopyFileMetadata); a
// new file that could not keep the owner or group fails in Finish, so no
// file changes hands. A destination with other hard links becomes a new
// file under its name only, and ReplaceNote() says so. WhyNotReplaceable
// tells beforehand what would stop the replacement.
// On Windows the new file gets the old one's attributes (read-only among
// them) and access control list, is flushed (FlushFileBuffers) and renamed
// over the destination by a write-through MoveFileExW; a destination held
// open by another program without sharing fails with a reason that says so.
// Elsewhere QSaveFile does the work.
class CReplacementFile
{
public:
    CReplacementFile();
    ~CReplacementFile();

    // Creates the temporary file for the destination path, after removing
    // dead temporary files of earlier runs from that folder. current, when
    // not -1, is the file path names, open for reading (and kept open by the
    // caller until Finish): the new file takes its metadata from that
    // descriptor, not from whatever the name leads to by then. Such a path
    // is the one the caller opened it by, spelt as its folder holds it
    // (StoredPath) already: only a link is followed, and the folder is not
    // searched for the spelling again.
    bool Open(const QString &path, int current = -1);
    // Creates the temporary file for a copy of original that is to be put at
    // path (a backup): it is owner-only from its creation, and Finish gives
    // it original's metadata, not what path holds. A link at path is
    // replaced itself, not followed. Unless mayReplace, Replace fails rather
    // than replace a file that appeared at path meanwhile.
    bool OpenCopy(const QString &path, const QString &original, bool mayReplace);
    // The same for an original open as the descriptor original (kept open by
    // the caller until Finish), whose metadata is read through it, and path
    // spelt as its folder holds it (StoredPath) already: the caller knows
    // whether anything has that name, and with it whether the spelling
    // needs looking up.
    bool OpenCopy(const QString &path, int original, bool mayReplace);
    // Writes count bytes at offset; false on a short write (a full disk).
    bool WriteAt(qint64 offset, const char *data, qint64 count);
    // Writes every byte of the file open as source (read by position from
    // its start; its offset is left alone), in pieces of a megabyte, copied
    // inside the system where it can (Linux's copy_file_range) and each
    // piece's write-back started: a copy of the very file the caller opened
    // and checked, never of what its name leads to by now. False with the
    // reason when reading or writing failed.
    bool CopyFrom(int source);
    // Has the disk start on count bytes at offset already written, without
    // waiting; Finish still syncs the whole file. See StartWriteBack.
    void StartWriteBack(qint64 offset, qint64 count);
    // Gives the file the destination's metadata and brings it to the disk,
    // so that after a crash the destination is either old or new, never
    // empty: Complete() and MakeDurable().
    bool Finish();
    // Gives the file the destination's metadata: it is then complete, though
    // not yet on the disk. A caller that syncs many files together syncs
    // WrittenDescriptor() itself (see FileSafety::SyncTogether) and goes on
    // to Replace, or to FailWith when that sync failed.
    bool Complete();
    // Brings the completed file to the disk, and the folder's entries where
    // SetSyncFolder asked.
    bool MakeDurable();
    // A sync done by the caller failed with error (an errno value): the
    // file is discarded, and ErrorString() gives the system's reason.
    bool FailWith(int error);
    // Finish also makes the folder's entries durable, after the file's own
    // bytes and before Replace: a file renamed into the folder earlier (the
    // backup of the file this one replaces) must not vanish in a crash that
    // keeps this replacement, where the file system does not keep its
    // renames in order (FAT, exFAT). Off by default.
    void SetSyncFolder(bool sync) { m_syncFolder = sync; }
    // The open descriptor of what was written, for a check that reads it back
    // after Finish and before Replace (the caller duplicates it and must not
    // close it); -1 when no file is open, or where the platform's way of
    // replacing gives no access to the file before it is in place.
    int WrittenDescriptor() const;
    // A new descriptor of what was written, open for reading only and owned
    // by the caller, for a check that must read what the file system holds
    // rather than what this descriptor's handle may keep (a FUSE drive such
    // as fusefat gives a handle that wrote a file its old bytes back until
    // it is closed). Opened anew through the open file itself, never by its
    // name; a duplicate of WrittenDescriptor where that cannot be done, -1
    // when nothing is open.
    int ReopenWritten() const;
    // For a trial that only finds out whether a file could be made beside
    // the destination (WhyNotReplaceable): Open leaves the temporary files
    // of earlier runs alone, since only a run that repairs removes them.
    // Before Open.
    void LeaveLeftovers() { m_removeLeftovers = false; }
    // Renames the file over the destination.
    bool Replace();
    void Discard();

    bool IsOpen() const;
    const QString &ErrorString() const { return m_errorString; }
    // Empty, or what the caller should know about the replacement that does
    // not make it fail (other hard links keep the old contents).
    const QString &ReplaceNote() const { return m_replaceNote; }

private:
    Q_DISABLE_COPY_MOVE(CReplacementFile)

    bool Fail();

    QString m_errorString;
    QString m_replaceNote;
    bool m_syncFolder = false;
    bool m_removeLeftovers = true;
#if defined(Q_OS_UNIX) || defined(Q_OS_WIN)
    // What every Open and OpenCopy does first: gives up any file begun
    // before, clears the last reasons, and sets out for target.
    void Begin(const QString &target, bool mayReplace, const QString &metadataFrom, int metadataFd);
    bool Create(const QString &path);

    // The file the rename replaces: the destination, or where its link leads.
    QString m_target;
    QString m_temporary;
    // Whose metadata the new file gets (on Windows its attributes and
    // access control list): the file it replaces, or the original of a
    // copy; empty for a new file.
    QString m_metadataFrom;
    // The open file whose metadata the new file gets, where the caller
    // handed one over; -1 otherwise. Not owned.
    int m_metadataFd = -1;
    bool m_mayReplace = true;
#endif
#ifdef Q_OS_UNIX
    struct stat m_metadataStatus = {};
    int m_fd = -1;
#elif defined(Q_OS_WIN)
    bool FailWith(unsigned long code);

    // The temporary file's handle (a HANDLE); null while none is open.
    void *m_handle = nullptr;
#else
    std::unique_ptr<QSaveFile> m_file;
#endif
};

} // namespace FileSafety
