// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "swfparse/parseswf.h"
#include "swfparse/swfiterator.h"

#include <memory>

namespace SWFParse {

class CFileSource;

// A compressed ("CWS") SWF file seen as the uncompressed file it stands for,
// inflated as it is read: the eight header bytes (with "F" for "C"), then
// what the zlib stream after them inflates to. No inflated copy of the file
// is kept, in memory or on disk.
//
// Reading in any order costs about as much as reading forwards. The source
// keeps, whatever the file's size:
//   - up to three inflaters, each with the last 2 MiB it inflated, so that
//     two readers working in different parts of the file (a rewrite and the
//     sound it takes from the blocks around it) each keep theirs;
//   - restart points: a copy of an inflater's state (zlib's inflateCopy,
//     window included) every few MiB of the stream, at most 64 of them,
//     spaced further apart as the file grows. A read behind everything held
//     resumes from the nearest point before it instead of from the stream's
//     start, so that going back costs a few MiB at most.
// Each read goes to whichever inflater holds its bytes or reaches them for
// the least inflating, which keeps every reader that goes forwards at one
// inflation of its stretch of the file.
//
// When the stream is checked whole (StreamCheck): BeforeParse inflates the
// whole stream once in Open, before the source is handed out, so that a file
// whose stream zlib finds damaged anywhere (its check value included), that
// is cut short before zlib's end of stream, or that inflates to more than
// its header declares gives no source. WhileParsing defers that check to
// CheckComplete, for a parse that reads the whole file anyway: it then
// inflates once instead of twice. Until the end is found, Size() is what the
// header declares and reads fail only where the stream does; a read that
// finds the stream damaged fails with CIOError and FoundDamaged() turns
// true. A stream that inflates to less than declared gives the shorter file.
//
// OpenAnotherReader gives readers that share the inflaters, the restart
// points and the check. Read-only: every write fails with "write error".
class CInflateSource final : public ISWFIterator
{
public:
    // Takes over file, an open compressed SWF. Null when no streaming inflate
    // is registered, the file is too short to hold a stream, declares fewer
    // than nine bytes, or (with BeforeParse) its stream does not inflate
    // whole to at most what it declares.
    static std::unique_ptr<CInflateSource> Open(std::unique_ptr<CFileSource> file,
                                                StreamCheck check = StreamCheck::BeforeParse);
    ~CInflateSource() override;

    quint8 ReadByte() override;
    void WriteByte(quint8 byte) override;
    qint64 Tell() const override;
    bool Seek(qint64 position) override;
    bool ReadAt(qint64 position, char *destination, qint64 count) override;
    bool WriteAt(qint64 position, const char *data, qint64 count) override;
    qint64 Size() const override;
    std::unique_ptr<ISWFIterator> OpenAnotherReader() const override;
    void CheckComplete() override;
    bool FoundDamaged() const override;

private:
    // The inflaters, restart points and check the readers of one file share.
    class Core;

    explicit CInflateSource(std::shared_ptr<Core> core);

    std::shared_ptr<Core> m_core;
    qint64 m_position = 0;
};

} // namespace SWFParse
