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
// whatever the file inflates to: a window of the latest 64 KiB inflated, an
// input buffer and zlib's own state. Reading ahead inflates and throws away
// what lies before; reading behind the window starts the inflation again
// from the beginning of the stream, which a parser that goes forward, and
// a second pass that starts at 0, rarely or never need.
//
// Size() is the length the header declares until the stream ends; then it is
// what really came out, which is never more than declared (the rest is
// ignored). Reading past it fails with "read error". A stream that is cut
// short ends where the cut is; one whose damage zlib notices ends before the
// piece in which zlib noticed it. Damage in the first 64 KiB refuses the file
// at Open(), as does a stream that inflates to more than a small file
// declares.
//
// Read-only: every write fails with "write error".
class CInflateSource final : public ISWFIterator
{
public:
    // Takes over file, an open compressed SWF. Null when no streaming inflate
    // is registered, the file is too short to hold a stream, declares fewer
    // than nine bytes, or its first piece does not inflate.
    static std::unique_ptr<CInflateSource> Open(std::unique_ptr<CFileSource> file);
    ~CInflateSource() override;

    quint8 ReadByte() override;
    void WriteByte(quint8 byte) override;
    qint64 Tell() const override;
    bool Seek(qint64 position) override;
    bool ReadAt(qint64 position, char *destination, qint64 count) override;
    bool WriteAt(qint64 position, const char *data, qint64 count) override;
    qint64 Size() const override;
    // Until the stream ends its size is only what the header claims, so a
    // large array grows with what really comes out instead of being
    // allocated whole for a count a damaged tag made up.
    QByteArray ReadArrayAt(qint64 position, qint64 count) override;

private:
    explicit CInflateSource(std::unique_ptr<CFileSource> file);

    // (Re)starts the inflation at the beginning of the stream.
    bool Restart();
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
    // Everything before this has been inflated.
    qint64 m_inflated = 0;
    // The stream has no more to give: m_inflated is the real end.
    bool m_ended = false;
    // The stream itself said it was complete (as opposed to cut or damaged).
    bool m_complete = false;
    // Where the data really ends, once known; -1 before.
    qint64 m_knownEnd = -1;
    qint64 m_position = 0;
};

} // namespace SWFParse
