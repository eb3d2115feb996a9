// SPDX-License-Identifier: GPL-3.0-or-later

#include "support/swftags.h"

namespace {

// The caller must make sure that at + count lies within bytes. The quint8 cast keeps a byte such
// as 0xF0 from being sign-extended over the higher ones.
quint32 littleEndian(const QByteArray &bytes, qsizetype at, int count)
{
    quint32 value = 0;
    for (int i = 0; i < count; ++i)
        value |= quint32(quint8(bytes.at(at + i))) << (8 * i);
    return value;
}

} // namespace

// valid becomes true only when an End tag is reached; a file cut earlier keeps the tags read up to
// there.
SwfFile readSwf(const QByteArray &bytes)
{
    SwfFile file;
    if (bytes.size() < 9 || !bytes.startsWith("FWS"))
        return file;
    file.declaredLength = littleEndian(bytes, 4, 4);
    const int rectBits = quint8(bytes.at(8)) >> 3;
    // Adding 7 rounds the rectangle up to whole bytes, and 4 covers frame rate and count: 15 bits
    // give 8 + 72 / 8 + 4 = 21.
    qsizetype at = 8 + (5 + 4 * rectBits + 7) / 8 + 4;
    file.header = bytes.left(at);
    while (at + 2 <= bytes.size()) {
        SwfTag tag;
        const quint32 codeAndLength = littleEndian(bytes, at, 2);
        at += 2;
        tag.code = quint16(codeAndLength >> 6);
        qsizetype length = codeAndLength & 0x3F;
        if (length == 0x3F) {
            if (at + 4 > bytes.size())
                return file;
            length = littleEndian(bytes, at, 4);
            at += 4;
            tag.longHeader = true;
        }
        // A body reaching past the end is not kept in part; the tag is dropped.
        if (at + length > bytes.size())
            return file;
        tag.body = bytes.mid(at, length);
        at += length;
        file.tags.append(tag);
        if (tag.code == 0) {
            file.trailing = bytes.mid(at);
            file.valid = true;
            return file;
        }
    }
    return file;
}

SoundBlock soundBlockOf(const SwfTag &tag)
{
    SoundBlock block;
    // A body too short for both counts gives a block of zeros with no sound data.
    if (tag.body.size() < 4)
        return block;
    block.sampleCount = quint16(littleEndian(tag.body, 0, 2));
    block.seekSamples = quint16(littleEndian(tag.body, 2, 2));
    block.mp3 = tag.body.mid(4);
    return block;
}
