// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "swfparse/swfiterator.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace FileSafety {
class CReplacementFile;
} // namespace FileSafety

namespace SWFParse {

// A write-only byte source that replaces a file atomically. Everything
// written goes to a temporary file in the destination's folder (see
// FileSafety::CReplacementFile); Finish() and Replace() make it the
// destination, which until then stays exactly as it was. Dropping the source before Replace(),
// or calling Discard(), removes the temporary file.
//
// Bytes collect in a buffer of about 1 MiB that goes to the file with one
// positioned write when it is full, so a rewrite costs a system call per
// megabyte rather than several per tag; where the system allows, the disk
// starts writing each megabyte as it is handed over (sync_file_range). A
// megabyte of zero bytes is not written at all but left a hole, which reads
// as zeros. Tag bodies are read from their source straight into that
// buffer. The size is counted here, never asked of the file system.
//
// Writing anywhere works, also back into bytes already stored (WriteAt(4, …)
// patches the header's length whether or not it is still buffered); reading
// does not: every read fails with "read error". A write the file refuses
// fails with "write error", its reason in ErrorString().
class CSaveFileSource : public ISWFIterator
{
public:
    CSaveFileSource();
    ~CSaveFileSource() override;

    // Creates the temporary file for path. False when that is impossible,
    // e.g. the folder is not writable; ErrorString() says why.
    bool Open(const QString &path);
    // The same for the file at path that the caller holds open as current
    // (see FileSafety::CReplacementFile::Open): its metadata is taken from
    // that descriptor, and a path that no longer leads to it fails. path is
    // spelt as its folder holds the name.
    bool Open(const QString &path, int current);
    // Finish() also makes the destination folder's entries durable before
    // the copy may replace the destination (see
    // FileSafety::CReplacementFile::SetSyncFolder).
    void SetSyncFolder(bool sync);
    // Stores the pending bit byte and everything buffered: the copy is then
    // complete in its file, though not yet synced. False when a write failed
    // (a full disk may show only here); the copy is gone then.
    bool CompleteWriting();
    // Completes the writing if that was not done, gives the copy the
    // destination's metadata and syncs it to the disk. False when any of that
    // failed; the copy is gone then.
    bool Finish();
    // Completes the writing if that was not done and gives the copy the
    // destination's metadata, without syncing it: for a caller that syncs
    // SyncDescriptor() together with other files and then calls Replace()
    // (or FailWith when that sync failed). False as for Finish().
    bool Complete();
    // The descriptor of the completed copy, for such a sync; -1 when there
    // is none to sync.
    int SyncDescriptor() const;
    // Syncs the completed copy (and the folder, see SetSyncFolder) alone.
    bool MakeDurable();
    // The caller's sync of SyncDescriptor() failed with error (an errno
    // value): the copy is gone, ErrorString() says why.
    void FailWith(int error);
    // A reader of the complete copy from the file itself, through a duplicate
    // of its descriptor, for one parse through it (it keeps nothing behind
    // its refills: see CFileSource::SetKeepsBehind); null before
    // CompleteWriting() or where the platform gives no access to the copy
    // before it is in place.
    std::unique_ptr<ISWFIterator> OpenWritten() const;
    // Renames the finished copy over the destination. False when the rename
    // failed; the copy is gone then and the destination untouched.
    bool Replace();
    // Finish() and Replace().
    bool Commit();
    // Throws away everything written; the destination stays as it was.
    void Discard();
    bool IsOpen() const;
    const QString &ErrorString() const;
    // See CReplacementFile::ReplaceNote().
    const QString &ReplaceNote() const;

    quint8 ReadByte() override;
    void WriteByte(quint8 byte) override;
    bool Skip(qint64 delta) override;
    qint64 Tell() const override;
    bool Seek(qint64 position) override;
    bool ReadAt(qint64 position, char *destination, qint64 count) override;
    bool WriteAt(qint64 position, const char *data, qint64 count) override;
    void Write(const char *data, qint64 count) override;
    void CopyFrom(ISWFIterator &source, qint64 count) override;
    // CopyFrom that hands every piece to seen, with its position in source,
    // as it arrives from there and before anything else is written: whoever
    // must know the bytes copied (a digest) reads them there, without reading
    // the source again.
    void CopyFrom(ISWFIterator &source, qint64 count,
                  const std::function<void(qint64 position, const char *data, qint64 count)> &seen);
    // The six header bytes in one piece.
    void WriteTagHeader(quint16 code, quint32 length) override;
    // The end of the furthest byte written, buffered or stored.
    qint64 Size() const override;

private:
    // Puts count bytes at position: into the buffer where they extend or
    // overwrite it, straight into the file where they lie wholly before it.
    void Store(qint64 position, const char *data, qint64 count);
    // Writes the buffered bytes and starts an empty buffer at position. A
    // full buffer of zero bytes may be left as a hole in the file instead.
    // The last flush, from CompleteWriting, stores every byte (they set the
    // file's length) and starts no write-back of its own: the sync soon
    // after it does that, and the megabytes before it are on their way.
    enum class Flush { Midway, Last };
    void FlushBufferTo(qint64 position, Flush flush = Flush::Midway);
    // Writes count bytes at position into the file itself.
    void StoreInFile(qint64 position, const char *data, qint64 count);
    bool AppendsToBuffer(qint64 position) const { return position == m_bufferStart + m_bufferUsed; }
    // The write buffer, taken when a write first needs it.
    char *Buffer();

    std::unique_ptr<FileSafety::CReplacementFile> m_file;
    // From the first write until the copy is written (CompleteWriting) or
    // thrown away: a copy waiting for its commit holds none.
    QByteArray m_buffer;
    // The file offset of m_buffer[0], and how many bytes of it are valid.
    qint64 m_bufferStart = 0;
    qint64 m_bufferUsed = 0;
    qint64 m_position = 0;
    qint64 m_size = 0;
    // The end of the furthest byte stored in the file: only beyond it is the
    // file known to hold nothing yet.
    qint64 m_storedEnd = 0;
    bool m_open = false;
    // CompleteWriting() stored everything; nothing is written after it.
    bool m_written = false;
};

} // namespace SWFParse
