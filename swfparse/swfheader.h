// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QtGlobal>

namespace SWFParse {

class ISWFIterator;

// Tag codes the library itself acts on.
enum SWFTagCode : quint16 {
    TagEnd = 0,
    TagShowFrame = 1,
    TagDoAction = 12,
};

// The frame rectangle in twips; the library does not interpret it.
struct SWFRect
{
    qint32 xMin = 0;
    qint32 xMax = 0;
    qint32 yMin = 0;
    qint32 yMax = 0;
};

struct SWFHeader
{
    // The three signature bytes, first in bits 16-23: 0x465753 is "FWS".
    quint32 signature = 0;
    quint8 version = 0;
    // Length of the whole file in its uncompressed form.
    quint32 fileLength = 0;
    SWFRect frameRect;
    // 8.8 fixed point: frames per second times 256.
    quint16 frameRate = 0;
    quint16 frameCount = 0;
};

constexpr quint32 SignatureUncompressed = 0x465753; // "FWS"
constexpr quint32 SignatureCompressed = 0x435753;   // "CWS"

// The longest file SWF can describe: its header states the length in 32 bits.
constexpr qint64 MaxFileLength = 0xFFFFFFFF;

// Reads a file header from the source's current position; the source is left
// at the first tag. Fails with "read error" when the source ends first.
SWFHeader ReadSWFHeader(ISWFIterator &source);

} // namespace SWFParse
