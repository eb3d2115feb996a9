// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

// Tag codes as the tests write and look for them, stated apart from the
// library's own constants so that a wrong code there cannot hide here.
namespace SwfCode {
constexpr quint16 End = 0;
constexpr quint16 ShowFrame = 1;
constexpr quint16 DoAction = 12;
constexpr quint16 SoundStreamHead = 18;
constexpr quint16 SoundStreamBlock = 19;
constexpr quint16 SoundStreamHead2 = 45;
constexpr quint16 DefineVideoStream = 60;
constexpr quint16 VideoFrame = 61;
constexpr quint16 RecorderInfo = 700;
constexpr quint16 SoundFixedMarker = 706;
} // namespace SwfCode

// A plain reading of an uncompressed SWF's tag list, independent of the
// library's parser, for checking what a rewrite produced.
struct SwfTag
{
    quint16 code = 0;
    QByteArray body;
    bool longHeader = false;
};

struct SwfFile
{
    bool valid = false;
    QByteArray header; // everything before the first tag
    quint32 declaredLength = 0;
    QList<SwfTag> tags;  // up to and including End
    QByteArray trailing; // bytes after the End tag
};

SwfFile readSwf(const QByteArray &bytes);

// A SoundStreamBlock body taken apart.
struct SoundBlock
{
    quint16 sampleCount = 0;
    quint16 seekSamples = 0;
    QByteArray mp3;
};

SoundBlock soundBlockOf(const SwfTag &tag);
