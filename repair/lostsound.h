// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

class CReadMP3DataFromSWF;

// Whether a repair would silently drop sound that the file carries.
//
// The repair cuts the joined MP3 data into whole frames from its start and
// stops at the first place where no frame can be measured: bytes that are not
// MP3 frames (an ID3 tag, zero bytes in front of the stream, free-format
// frames, junk inside it) end the sound there, and every byte after them would
// be left out of the new blocks. Such a repair is refused, before anything is
// written, when the data is not empty and
//   - no frame at all would be written, or
//   - every frame that can be cut would be written, and more than the longest
//     Layer III frame (1,441 bytes) is left after them. Less than that is a
//     last frame cut short, which was never playable.
// A stream longer than the picture still loses its tail beyond the frames
// the picture asks for: those bytes have no frame to play in.
//
// analysis is the full scan of the file, which cut the frames as it read.
// Returns why the repair must not go ahead, for the user, or an empty text
// when it may.
QString lostSoundReason(CReadMP3DataFromSWF &analysis);
