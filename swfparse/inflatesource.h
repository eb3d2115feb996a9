// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "swfparse/swfiterator.h"

#include <QByteArray>

#include <memory>

struct z_stream_s;

namespace SWFParse {

class CFileSource;

// A compressed ("CWS") SWF file seen as the uncompressed file it stands for,
// inflated as it is read: the eight header bytes (with "F" for "C"), then
// what the zlib stream after them inflates to. Memory stays the same
// whatever the file inflates to: a window of the latest (up to) 64 KiB
// inflated, an input buffer and zlib's own state. Reading ahead inflates and throws away
// what lies before; reading behind the window starts the inflation again
// from the beginning of the stream, which a parser that goes forward, and
// a second pass that starts at 0, rarely or never need.
//
// Open() inflates the whole stream once, into a scratch window, before the
// source is handed out: a file whose stream zlib finds damaged anywhere (its
// check value included), that is cut short before zlib's end of stream, or
// that inflates to more than its header declares gives no source, so that no
// verdict or repair is ever made from a part of it. A stream that inflates
// to less than declared gives the shorter file. Size() is what really came
// out, known from the start; reading past it fails with "read error".
//
// Read-only: every write fails with "write error".
class CInflateSource final : public ISWFIterator
{
public:
    // Takes over file, an open compressed SWF. Null when no streaming inflate
    // is registered, the file is too short to hold a stream, declares fewer
    // than nine bytes, or its stream does not inflate whole to at most what
    // it declares. Costs one inflation of the whole stream; memory stays
    // that of a window.
    static std::unique_ptr<CInflateSource> Open(std::unique_ptr<CFileSource> file);
    ~CInflateSource() override;

    quint8 ReadByte() override;
    void WriteByte(quint8 byte) override;
    qint64 Tell() const override;
    bool Seek(qint64 position) override;
    bool ReadAt(qint64 position, char *destination, qint64 count) override;
    bool WriteAt(qint64 position, const char *data, qint64 count) override;
    qint64 Size() const override;

private:
    explicit CInflateSource(std::unique_ptr<CFileSource> file);

    // (Re)starts the inflation at the beginning of the stream.
    bool Restart();
    // Inflates the rest of the stream, throwing the bytes away, and returns
    // how many came out; -1 when the stream is damaged, cut short or longer
    // than declared.
    qint64 VerifiedLength();
    // Inflates the next piece into the window; false when nothing came.
    bool InflateWindow();
    // Inflates up to capacity bytes into out and returns how many came.
    qint64 InflateInto(char *out, qint64 capacity);
    // Inflates more until the window covers position; false if it cannot.
    bool Reach(qint64 position);
    // Once the stream has ended, remembers where: a restart does not make
    // the size the header's claim again.
    void NoteEnd();

    std::unique_ptr<CFileSource> m_file;
    std::unique_ptr<z_stream_s> m_stream;
    bool m_streamOpen = false;
    char m_header[8] = {};
    qint64 m_declared = 0;
    // Next byte of the compressed file to hand to zlib.
    qint64 m_compressedPosition = 0;
    QByteArray m_input;
    // Uncompressed bytes [m_windowStart, m_windowStart + m_window.size()).
    QByteArray m_window;
    qint64 m_windowStart = 0;
    qint64 m_windowSize = 0;
    // How much the next window takes: 4 KiB from the stream's start,
    // doubling as a parse reads on, so that an analysis that reads only a
    // file's first tags does not inflate a whole window for them.
    qint64 m_windowLimit = 0;
    // Everything before this has been inflated.
    qint64 m_inflated = 0;
    // The stream has no more to give: m_inflated is the real end.
    bool m_ended = false;
    // The stream itself said it was complete (as opposed to cut or damaged).
    bool m_complete = false;
    // Where the data really ends: known once the stream was checked.
    qint64 m_knownEnd = -1;
    qint64 m_position = 0;
};

} // namespace SWFParse
