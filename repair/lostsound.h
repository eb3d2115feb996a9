// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>
#include <QtGlobal>

class CReadMP3DataFromSWF;

// Whether a repair would silently drop sound that the file carries, or write
// bytes that are not sound as sound.
//
// The repair cuts the joined MP3 data into whole frames from its start and
// stops at the first place where no frame can be measured: bytes that are not
// MP3 frames (an ID3 tag, zero bytes in front of the stream, free-format
// frames, junk inside it) end the sound there, and every byte after them would
// be left out of the new blocks. Such a repair is refused, before anything is
// written, when the data is not empty and
//   - no frame at all would be written, or
//   - a frame that would be written does not begin with the sync word: bytes
//     that are not sound (a tag in front, junk) measured as a frame, behind
//     which the real frames would be cut at wrong places, or
//   - every frame that can be cut would be written, and what is left after
//     them is more than the longest Layer III frame (1,441 bytes), or holds
//     real sound: two valid headers in a chain (mp3HeadersChain). Anything
//     else that short is a last frame cut short, which was never playable,
//     or a tag at the end (ID3v1, APE).
// A stream longer than the picture still loses its tail beyond the frames
// the picture asks for: those bytes have no frame to play in.
//
// analysis is the full scan of the file, which cut the frames as it read.
// Returns why the repair must not go ahead, for the user, or an empty text
// when it may: where the sound stops being frames, where real sound starts
// again when it does, and how much would be lost. The one source of these
// words, for a repair and for a look ahead at what a repair would refuse.
QString lostSoundReason(CReadMP3DataFromSWF &analysis);

// How much sound bytes of MP3 data are, for the user: "2.4 s of sound" at
// the given bit rate; under a tenth of a second, or without a bit rate, in
// bytes set against the frame length when it is known ("no whole MP3 frame:
// 798 bytes of a 960-byte frame"; "1,442 bytes of sound, 3 whole MP3 frames
// of 417 bytes").
QString lostSoundAmount(qint64 bytes, qint32 bitrate, qint64 frameLength);
