// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

// zlib on whole SWF files, streamed in pieces so that a recording of any
// size costs a few MiB: the making of compressed recordings for the
// benchmark, and the figure an analysis of one is held against.

// Writes the uncompressed SWF at from as a compressed ("CWS") file at to:
// the header as it is with "C" for "F", then bytes 8 onward deflated.
bool deflateSwf(const QString &from, const QString &to);

// zlib's own work on the compressed SWF at path: its stream inflated from
// start to end into a small buffer that is thrown away, as fast as zlib
// goes. True when the stream is whole and undamaged.
bool inflateSwf(const QString &path);
