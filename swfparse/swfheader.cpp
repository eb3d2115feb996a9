// SPDX-License-Identifier: GPL-3.0-or-later

#include "swfparse/swfheader.h"

#include "swfparse/littleendian.h"
#include "swfparse/swfiterator.h"

namespace SWFParse {

namespace {
// The rectangle's fields are two's complement in however many bits the file
// chose; a field of 0 bits is 0.
qint32 signExtend(quint32 value, int bits)
{
    if (bits == 0)
        return 0;
    if (bits < 32 && (value & (quint32(1) << (bits - 1))))
        value |= ~quint32(0) << bits;
    return qint32(value);
}
} // namespace

SWFHeader ReadSWFHeader(ISWFIterator &source)
{
    SWFHeader header;
    for (int i = 0; i < 3; ++i)
        header.signature = (header.signature << 8) | source.ReadByte();
    header.version = source.ReadByte();
    header.fileLength = source.ReadUI32();
    const int bits = int(source.ReadBits(5));
    header.frameRect.xMin = signExtend(source.ReadBits(bits), bits);
    header.frameRect.xMax = signExtend(source.ReadBits(bits), bits);
    header.frameRect.yMin = signExtend(source.ReadBits(bits), bits);
    header.frameRect.yMax = signExtend(source.ReadBits(bits), bits);
    // ReadByte starts at the next whole byte, past the rectangle's padding.
    header.frameRate = ReadUI16(source);
    header.frameCount = ReadUI16(source);
    return header;
}

} // namespace SWFParse
