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
// read-ahead of up to 64 KiB that serves single bytes (tag headers, bit
// fields) and positioned reads (ReadAt, ReadArrayAt, copies taken from it)
// alike. The read-ahead grows while reads follow one another and starts at
// 4 KiB again after a jump, so that a tag header does not pull in a large
// body behind it; what a read needs beyond the read-ahead, when that is at
// least a refill's worth, goes straight to the caller's buffer. No byte a
// read asks for is read from the file twice. The file is taken not
// to change size while it is read.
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
    bool ReadAt(qint64 position, char *destination, qint64 count) override;
    qint64 Size() const override;
    // From the read-ahead.
    const char *HeldAt(qint64 position, qint64 count) const override;
    // For a file opened by OpenForReading: another reader of the very file
    // this one has open (on Unix through a duplicate of its descriptor, so a
    // file put in its place by name meanwhile is not the one read). Null for
    // a file opened any other way, or when no descriptor is left.
    // The reader reads exactly the bytes asked for, with no read-ahead: it
    // serves a caller that knows better which bytes it will want next.
    std::unique_ptr<ISWFIterator> OpenAnotherReader() const override;
#if defined(Q_OS_UNIX) || defined(Q_OS_WIN)
    // A reader, with read-ahead, of the regular file open as descriptor (for
    // reading among others), through a duplicate of it (on Windows a handle
    // opened anew on the same file): the caller keeps its own. Null when the
    // descriptor cannot be duplicated.
    static std::unique_ptr<CFileSource> ReaderOfDescriptor(int descriptor);
    // A reader, with read-ahead, taking the descriptor of a regular file
    // over (it closes it, also when it returns null), for a caller that
    // opened the file for this reader alone.
    static std::unique_ptr<CFileSource> ReaderTaking(int descriptor);
#endif

    // Whoever holds the file may reopen or close it, so what this source
    // knew about its open state is forgotten.
    QFile &File()
    {
        m_openedForReading = false;
        return m_file;
    }
    void SetWritable(bool writable)
    {
        m_writable = writable;
    }

private:
    bool ReadOnly() const;
    // Reads count bytes at position from the file itself into destination;
    // false when the file cannot deliver them all.
    bool ReadFromFile(qint64 position, char *destination, qint64 count);
    // Makes the read-ahead start at position and hold at least atLeast
    // bytes; false when the file ends before that.
    bool FillReadAhead(qint64 position, qint64 atLeast = 1);

    QFile m_file;
    // Opened by OpenForReading and not handed out since: read-only for sure,
    // which saves asking the device on every byte.
    bool m_openedForReading = false;
    // Bytes from m_readAheadStart on, valid while the file is open read-only.
    QByteArray m_readAhead;
    qint64 m_readAheadStart = 0;
    // How much the next refill of the read-ahead takes; it doubles up to
    // 64 KiB as a parse reads on, and starts again at 4 KiB after a jump.
    qint64 m_readAheadLimit = qint64(4) << 10;
    mutable qint64 m_readOnlySize = -1;
    // Set for a reader from OpenAnotherReader: every read goes to the file.
    bool m_readsExactly = false;
};

} // namespace SWFParse
