// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "swfparse/swfiterator.h"

#include <QtEndian>
#include <QtGlobal>

namespace SWFParse {

// SWF stores every multi-byte integer least significant byte first. These
// are the only places that spell that out: over bytes in memory, and over a
// byte source one ReadByte / WriteByte at a time (so a byte source's bit
// state behaves as for any other byte read or written).

inline quint16 LoadUI16(const char *bytes)
{
    return qFromLittleEndian<quint16>(bytes);
}

inline quint32 LoadUI32(const char *bytes)
{
    return qFromLittleEndian<quint32>(bytes);
}

inline void StoreUI16(char *bytes, quint16 value)
{
    qToLittleEndian(value, bytes);
}

inline void StoreUI32(char *bytes, quint32 value)
{
    qToLittleEndian(value, bytes);
}

inline quint16 ReadUI16(ISWFIterator &source)
{
    const quint16 low = source.ReadByte();
    return quint16(low | (source.ReadByte() << 8));
}

inline quint32 ReadUI32(ISWFIterator &source)
{
    const quint32 low = ReadUI16(source);
    return low | quint32(ReadUI16(source)) << 16;
}

inline void WriteUI16(ISWFIterator &sink, quint16 value)
{
    sink.WriteByte(quint8(value & 0xFF));
    sink.WriteByte(quint8(value >> 8));
}

inline void WriteUI32(ISWFIterator &sink, quint32 value)
{
    WriteUI16(sink, quint16(value & 0xFFFF));
    WriteUI16(sink, quint16(value >> 16));
}

} // namespace SWFParse
