// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Recordings with one huge tag, written without ever holding the tag in
// memory: for tests and benchmarks of what a file that claims gigabytes
// costs to read.

// A recording that needs repair (recorder 04.2.1, MP3 at 44100 Hz) with one
// huge tag of code between its first and second frame, so that even analysis
// must pass over it. The tag's body is fill bytes, zero bytes unless
// fillWith is set, then the pattern fillWith repeated, followed by bodyEnd.
// head is the file from its header to the huge tag's header (the header's
// length field counts the whole file), tail what follows the fill.
struct HugeTagFile
{
    QByteArray head;
    qint64 fill = 0;
    // The pattern the fill repeats; empty: zero bytes.
    QByteArray fillWith;
    QByteArray tail;

    qint64 size() const { return head.size() + fill + tail.size(); }
};

HugeTagFile hugeTagRecording(quint16 code, qint64 fill, const QByteArray &bodyEnd = QByteArray());

// Writes file as "CWS", deflating as it goes: a gigabyte of fill becomes a
// file of about a megabyte, a compression bomb.
bool writeCompressed(const QString &path, const HugeTagFile &file);

// Writes file as "FWS" with a fill of zero bytes left as a hole in the file,
// so that a huge tag costs no disk space.
bool writeSparse(const QString &path, const HugeTagFile &file);
