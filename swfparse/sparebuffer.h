// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>

namespace SWFParse {

// The one large buffer a worker keeps between the files it reads and
// writes: a file reader's read-ahead and a copy's write buffer each take a
// megabyte or so, and a batch works on file after file. Taken from the
// system anew, every page of such a buffer costs a fault the first time it
// is written (about a microsecond here), and the allocator gives freed
// buffers back at once: for a folder of 1 MiB recordings that was a third
// of a repair. One buffer at most is kept, so what a thread holds never
// grows beyond what its next file takes anyway.
//
// The buffer is kept while a CSpareBufferScope lives on the thread, and
// freed with it; without one, nothing is kept. (A thread-local buffer would
// be freed by a destructor at the thread's end, and MinGW runs those after
// the thread's storage is gone.)
class CSpareBufferScope
{
public:
    // The scope of the thread's spare buffer, unless one is open already.
    CSpareBufferScope();
    ~CSpareBufferScope();
    CSpareBufferScope(const CSpareBufferScope &) = delete;
    CSpareBufferScope &operator=(const CSpareBufferScope &) = delete;

private:
    QByteArray m_spare;
    bool m_open = false;
};

// Takes the kept buffer, emptied, when it holds at least atLeast bytes; a
// null array when there is none that large.
QByteArray TakeSpareBuffer(qint64 atLeast);
// Keeps buffer for the next TakeSpareBuffer on this thread when it is
// larger than the one kept (which is then freed); frees it otherwise, and
// where no CSpareBufferScope is open.
void KeepSpareBuffer(QByteArray &&buffer);

} // namespace SWFParse
