#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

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
    QList<SwfTag> tags; // up to and including End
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
