#pragma once

#include "devicesource.h"

#include <QFile>

namespace SWFParse {

// A byte source over a file. It starts unnamed and closed; its creator names
// it with File().setFileName(), calls SetWritable() where it writes, and opens
// it.
class CFileSource : public CDeviceSource
{
public:
    CFileSource();
    ~CFileSource() override;

    QFile &File() { return m_file; }
    void SetWritable(bool writable) { m_writable = writable; }

private:
    QFile m_file;
};

} // namespace SWFParse
