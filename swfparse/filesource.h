#pragma once

#include "swfparse/devicesource.h"

#include <QFile>

namespace SWFParse {

// A byte source over a file. It starts unnamed and closed; its creator names
// it with File().setFileName(), calls SetWritable() where it writes, and opens
// it.
//
// A file opened for reading only is best opened unbuffered: single bytes
// (tag headers, bit fields) then come from a small read-ahead of this
// source's own, while bodies are read or copied straight from the file. Qt's
// own buffer would read 16 KiB after every tag header, most of it a body that
// is then skipped or copied by other means.
class CFileSource : public CDeviceSource
{
public:
    CFileSource();
    ~CFileSource() override;

    quint8 ReadByte() override;
    // Asked once per tag and more; a file open for reading only is taken not
    // to change size while it is read, which saves a system call each time.
    qint64 Size() const override;

    QFile &File() { return m_file; }
    void SetWritable(bool writable) { m_writable = writable; }

private:
    QFile m_file;
    // Bytes from m_readAheadStart on, valid while the file is open read-only.
    QByteArray m_readAhead;
    qint64 m_readAheadStart = 0;
    mutable qint64 m_readOnlySize = -1;
};

} // namespace SWFParse
