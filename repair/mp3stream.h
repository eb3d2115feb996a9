#pragma once

#include "swfparse/memsource.h"

#include <QByteArray>

// The MP3 data of a stream sound as one continuous, writable memory stream,
// cut into whole MP3 frames on the way out.
//
// The sound blocks of a damaged file split the MP3 data at the wrong places,
// so the analysis pass appends every block's MP3 bytes here and rewinds, and
// the repair then takes whole frames from the start with ReadFrame.
//
// The stream keeps no index: a frame is found only by measuring the header at
// the current position, so frames must follow one another without gaps. No
// header is validated; bytes that are not a header are measured all the same.
class CMP3Stream : public SWFParse::CMemSource
{
public:
    // Empty, at position 0, open for reading and writing.
    CMP3Stream();

    // Appends count bytes read from source at its position, leaving this
    // stream's position at its new end and the source's where it was. The
    // bytes go straight from the source into the stream, with no copy in
    // between. Fails like ISWFIterator::ReadArrayAt (CIOError "read error")
    // when the source holds fewer bytes, checked before any memory is taken,
    // and then adds nothing.
    void AppendFrom(SWFParse::ISWFIterator &source, qint64 count);

    // Makes room for bytes more bytes at the end, so that a stream expected
    // to grow large is not moved as it grows. Only a hint: address space is
    // taken, memory only as bytes arrive, and a hint that cannot be had is
    // ignored.
    void Reserve(qint64 bytes);

    // The whole frame (header included) at the current position, moving past
    // it. Returns an empty array, and moves nothing, when fewer than four
    // bytes are left, when the frame is longer than what is left (the
    // position stays at its first byte) and when it measures 0 bytes (a free
    // format or forbidden bitrate without padding). The three cannot be told
    // apart; every later call gives the same answer until bytes are added.
    //
    // Every frame is measured as Layer III, whatever layer the header claims:
    // coefficient * bitrate / sample rate + padding, the division truncating.
    QByteArray ReadFrame();

    // The length of the frame ReadFrame would give at the current position,
    // without taking it; 0 where it would give nothing. The repair measures
    // a block's frames this way and copies them from Contents() in one piece.
    qint64 FrameLengthHere() const;
};
