// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "swfparse/memsource.h"

#include <QByteArray>

#include <deque>
#include <memory>

// The MP3 data of a stream sound as one continuous stream, cut into whole MP3
// frames on the way out.
//
// The sound blocks of a damaged file split the MP3 data at the wrong places,
// so the analysis pass appends every block's MP3 bytes here and rewinds, and
// the repair then takes whole frames from the start with ReadFrame, or
// measures them with FrameLengthHere and copies them with CopyTo.
//
// The bytes are held in memory, or, after ReadFrom, left in the file they
// came from: the stream then notes only where each appended piece lies and
// reads it from there when asked, so that a recording that is half sound does
// not cost its sound in memory. Either way the stream reads the same.
//
// The stream keeps no index: a frame is found only by measuring the header at
// the current position, so frames must follow one another without gaps. No
// header is validated; bytes that are not a header are measured all the same.
class CMP3Stream : public SWFParse::CMemSource
{
public:
    // Empty, at position 0, open for reading and writing, held in memory.
    CMP3Stream();
    ~CMP3Stream() override;

    // From now on the bytes appended stay in file, which must read the same
    // bytes by the same positions as the sources given to AppendFrom (a
    // second reader of their file). Only for an empty stream; the stream
    // then takes no more writes other than AppendFrom.
    void ReadFrom(std::unique_ptr<SWFParse::ISWFIterator> file);
    // Closes the file given to ReadFrom, which leaves the stream empty. For
    // the moment the file is about to be replaced: an open file cannot be
    // replaced everywhere (Windows refuses).
    void ReleaseFile();
    // Until called again with null: bytes of the file that nearby holds in
    // memory already (ISWFIterator::HeldAt) are taken from there rather than
    // read. nearby must read the file by the same positions, as the parse
    // of it does, and outlive its use here.
    void ReadNearby(const SWFParse::ISWFIterator *nearby) { m_nearby = nearby; }

    // Appends count bytes read from source at its position, leaving this
    // stream's position at its new end and the source's where it was. Held
    // in memory, the bytes go straight from the source into the stream; read
    // from a file, only their place is noted. Fails like
    // ISWFIterator::ReadArrayAt (CIOError "read error") when the source holds
    // fewer bytes, checked before any memory is taken, and then adds nothing.
    void AppendFrom(SWFParse::ISWFIterator &source, qint64 count);

    // Writes count bytes of the stream from position on to out, as one run;
    // CIOError "read error" when the stream holds fewer.
    void CopyTo(SWFParse::ISWFIterator &out, qint64 position, qint64 count);

    // The whole frame (header included) at the current position, moving past
    // it. Returns an empty array, and moves nothing, when fewer than four
    // bytes are left, when the frame is longer than what is left (the
    // position stays at its first byte) and when it measures less than its
    // own header (a free format or forbidden bitrate). The three cannot be told
    // apart; every later call gives the same answer until bytes are added.
    //
    // Every frame is measured as Layer III, whatever layer the header claims:
    // coefficient * bitrate / sample rate + padding, the division truncating
    // (mp3CutLength: a "frame" shorter than its header is none).
    QByteArray ReadFrame();

    // The length of the frame ReadFrame would give at the current position,
    // without taking it; 0 where it would give nothing. The repair measures
    // a block's frames this way and copies them with CopyTo in one piece.
    qint64 FrameLengthHere() const;

    // Not all bytes need be in memory: ReadArrayAt(0, Size()) reads them,
    // wherever they are.
    const QByteArray &Contents() const = delete;

    quint8 ReadByte() override;
    bool ReadAt(qint64 position, char *destination, qint64 count) override;
    void WriteByte(quint8 byte) override;
    bool WriteAt(qint64 position, const char *data, qint64 count) override;
    qint64 Size() const override;

private:
    // Where an appended piece of the stream lies in m_file.
    struct Piece
    {
        qint64 streamStart;
        qint64 fileStart;
    };

    bool InFile() const { return m_file != nullptr; }
    // Where piece index ends in the file.
    qint64 PieceFileEnd(std::size_t index) const;
    // Calls visit(index, filePosition, count) for each part of the stream's
    // bytes [position, position + count) in m_file, in order, index being
    // the part's piece; the range must lie inside the stream.
    template <typename Visit> void VisitPieces(qint64 position, qint64 count, const Visit &visit) const;
    // The bytes [at, at + count) of m_file, which lie in piece index, from
    // the window; null when count is more than a window holds. A window is
    // read from at on to the end of the piece and over the pieces that
    // follow closely: one read then serves many small blocks, and a large
    // video tag between two blocks is not read at all.
    const char *FromWindow(std::size_t index, qint64 at, qint64 count) const;
    // Reads the stream's bytes [position, position + count) from m_file.
    void ReadPieces(qint64 position, char *destination, qint64 count) const;

    // Bytes [at, at + count) of m_file from m_nearby or else the window.
    const char *Held(std::size_t index, qint64 at, qint64 count) const;

    std::unique_ptr<SWFParse::ISWFIterator> m_file;
    const SWFParse::ISWFIterator *m_nearby = nullptr;
    // One for every sound block of a long recording, hundreds of
    // thousands: kept in fixed blocks rather than one array, which would be
    // copied whole each time it grew and, grown among the other buffers of
    // a repair, leave its old copies as holes that the process keeps.
    std::deque<Piece> m_pieces;
    qint64 m_fileBackedSize = 0;
    // The piece the last visit ended in: the repair reads forwards, so the
    // next visit nearly always starts there.
    mutable std::size_t m_lastPiece = 0;
    // Bytes of m_file from m_windowStart on.
    mutable QByteArray m_window;
    mutable qint64 m_windowStart = 0;
};

// The length in bytes, header included, of the frame whose four header bytes
// are given, as the stream measures it: every frame as Layer III,
// coefficient * bitrate / sample rate + padding, the division truncating; 0
// for a free-format or forbidden bitrate without padding. No field is
// validated.
qint64 mp3FrameLength(const uchar *header);

// The length at which the stream cuts the frame whose four header bytes are
// given: mp3FrameLength, or 0 where that is shorter than the header itself
// (a free-format or forbidden bitrate with padding measures one byte). Such
// bytes are no frame: cut as one, their length would depend on the bytes
// after them, which a repaired copy does not hold where its sound ends, so
// that the copy would read back with fewer frames than its repair counted.
// The scan, the repair and the check of its copy all cut by this rule.
qint64 mp3CutLength(const uchar *header);

// Whether the four bytes are an MPEG audio frame header as a player would
// take one: the sync word, a version and a layer that are not reserved, a
// bitrate index from 1 to 14 and a sample-rate index from 0 to 2.
bool mp3HeaderValid(const uchar *header);

// Whether a frame with a valid header begins at header and a second valid
// header with the same version and sample rate stands where the first
// frame ends; next points at the four bytes there. The mark of real sound.
bool mp3HeadersChain(const uchar *header, const uchar *next);

// The bit rate, in bits per second, of a well-formed MPEG audio Layer III
// frame header: the sync word, a known version, Layer III, a bit rate other
// than free format and a known sample rate. 0 for any other four bytes. The
// stream itself measures frames without asking this; it serves to estimate
// how long some bytes of sound last.
qint32 mp3HeaderBitrate(const uchar *header);
