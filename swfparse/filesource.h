// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "swfparse/devicesource.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace SWFParse {

// A byte source over a file. It starts unnamed and closed.
//
// For reading, OpenForReading() opens a regular file (or a link to one) and
// nothing else: a FIFO or a device could block the program for ever, or never
// end. A file opened that way is read by position (pread on Unix) through a
// read-ahead that serves single bytes (tag headers, bit fields) and
// positioned reads (ReadAt, ReadArrayAt, copies taken from it) alike. The
// read-ahead grows from 4 KiB to 1 MiB while reads follow one another, and
// keeps up to 256 KiB behind when it reads on: a parse reads a recording in
// large sequential reads, and the repair's sound, which lies just behind
// where its rewrite stands, is nearly always still held. After a jump it
// starts at 4 KiB again, so that a tag header does not pull in a large body
// behind it; but a body of less than 1 MiB that a parse passes over is read
// through after all where the system does not hold the bytes after it in
// its cache (RWF_NOWAIT), so that a file read from the disk is read in
// order rather than in small scattered pieces. What a read needs beyond the
// read-ahead, when that is at least a refill's worth, goes straight to the
// caller's buffer, and reading on after it counts as reading on: a pass
// that takes every tag body that way still reads in large pieces. No byte a
// read asks for is read from the file twice, and the system is told that
// the file is read in order. The file is taken not to change size while it
// is read.
//
// For writing, its creator names it with File().setFileName(), calls
// SetWritable() and opens it; every operation then goes through the QFile.
class CFileSource : public CDeviceSource
{
public:
    CFileSource();
    ~CFileSource() override;

    // Opens path read-only. False when it cannot be opened or is not a
    // regular file; this never waits for a writer to appear.
    bool OpenForReading(const QString &path);

    quint8 ReadByte() override;
    // Without asking the device whether it is open, for a file this source
    // opened for reading: a parse seeks twice per tag.
    bool Seek(qint64 position) override;
    bool ReadAt(qint64 position, char *destination, qint64 count) override;
    qint64 Size() const override;
    // From the read-ahead.
    const char *HeldAt(qint64 position, qint64 count) const override;
    // For a file opened by OpenForReading: another reader of the very file
    // this one has open (through a new descriptor of the open file, so a file
    // put in its place by name meanwhile is not the one read). Null for
    // a file opened any other way, or when no descriptor is left.
    // The reader reads exactly the bytes asked for, with no read-ahead: it
    // serves a caller that knows better which bytes it will want next.
    std::unique_ptr<ISWFIterator> OpenAnotherReader() const override;
    // A reader, with read-ahead, of the regular file open as descriptor (for
    // reading among others), through a duplicate of it: the caller keeps its
    // own. Null when the descriptor cannot be duplicated.
    static std::unique_ptr<CFileSource> ReaderOfDescriptor(int descriptor);
    // The same taking descriptor itself over (it closes it, also when it
    // returns null), for a caller that opened the file for this reader alone.
    static std::unique_ptr<CFileSource> ReaderTaking(int descriptor);

    // For a reader that another reader of the same file follows closely
    // (FollowReader): a gap of less than a read-ahead between two reads is
    // read through rather than passed over, keeping what lies behind, so
    // that the bytes the follower wants next are held here, read once.
    void SetLeading(bool leading) { m_leading = leading; }
    // For a reader whose bytes nobody borrows (HeldAt) but the one parse
    // that reads it through: a refill then keeps nothing of the bytes
    // before it, which saves moving a quarter of every refill.
    void SetKeepsBehind(bool keeps) { m_keepsBehind = keeps; }
    // Until called again with null: bytes that leader holds in its
    // read-ahead are taken from there, and the file is read for no more than
    // a read asks for, so that what the leader is about to read is not read
    // twice. For a pass that runs just behind another over the same file;
    // leader reads it by the same positions and outlives its use here.
    void FollowReader(const CFileSource *leader) { m_leader = leader; }

    // Bytes that every CFileSource of this process has read from files so
    // far: for a test that holds a repair to reading each file a bounded
    // number of times, whichever reader reads it.
    static qint64 BytesReadFromFiles();
    // The reads of files (system calls) those bytes took, counted the same
    // way: a pass that reads a file a tag at a time shows here, however
    // few bytes it reads.
    static qint64 ReadsFromFiles();

    // Whoever holds the file may reopen or close it, so what this source
    // knew about its open state is forgotten.
    QFile &File()
    {
        m_openedForReading = false;
        return m_file;
    }
    void SetWritable(bool writable) { m_writable = writable; }

private:
    bool ReadOnly() const;
    // Reads count bytes at position from the file itself into destination;
    // false when the file cannot deliver them all. Wait::No takes them only
    // from what the system holds in its cache, and is false, what it read
    // not held, when they are not all there (or the system cannot tell).
    enum class Wait { Yes, No };
    bool ReadFromFile(qint64 position, char *destination, qint64 count, Wait wait = Wait::Yes);
    // ReadFromFile for the bytes the leader does not hold.
    bool ReadFollowing(qint64 position, char *destination, qint64 count, Wait wait = Wait::Yes);
    // From this source's own read-ahead.
    const char *OwnHeldAt(qint64 position, qint64 count) const;
    // Makes the read-ahead start at position and hold at least atLeast
    // bytes; false when the file ends before that.
    bool FillReadAhead(qint64 position, qint64 atLeast = 1);
    // The refill of FillReadAhead, its bytes read as wait says.
    bool Refill(qint64 position, qint64 atLeast, Wait wait);

    QFile m_file;
    // Opened by OpenForReading and not handed out since: read-only for sure,
    // which saves asking the device on every byte.
    bool m_openedForReading = false;
    // Bytes from m_readAheadStart on, valid while the file is open read-only.
    QByteArray m_readAhead;
    qint64 m_readAheadStart = 0;
    // How much the next refill of the read-ahead takes; it doubles up to
    // 1 MiB as a parse reads on, and starts again at 4 KiB after a jump.
    qint64 m_readAheadLimit = qint64(4) << 10;
    // Where the last read that bypassed the read-ahead ended: a read from
    // there on follows it, though the read-ahead does not hold its bytes.
    qint64 m_directEnd = -1;
    mutable qint64 m_readOnlySize = -1;
    // Set for a reader from OpenAnotherReader: every read goes to the file.
    bool m_readsExactly = false;
    bool m_leading = false;
    bool m_keepsBehind = true;
    const CFileSource *m_leader = nullptr;
};

} // namespace SWFParse
