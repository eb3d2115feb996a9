// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// zlib's stream type, declared only: the library never looks inside it here.
struct z_stream_s;

namespace SWFParse {

// The shapes of the zlib routines the library uses, so that it can inflate
// files without linking zlib itself: the program registers the routines at
// start-up.
//
// One-shot uncompress and compress2:
using Decompressor = int (*)(unsigned char *destination, unsigned long *destinationLength, const unsigned char *source,
                             unsigned long sourceLength);
using Compressor = int (*)(unsigned char *destination, unsigned long *destinationLength, const unsigned char *source,
                           unsigned long sourceLength, int level);
// Streaming inflate, under zlib's own names: inflateInit_ (what the macro
// inflateInit calls, with the caller's ZLIB_VERSION and sizeof(z_stream), so
// zlib can refuse a mismatch), inflate and inflateEnd. Compressed files are
// read through these, a piece at a time.
using InflateInit = int (*)(z_stream_s *stream, const char *version, int streamSize);
using InflateStep = int (*)(z_stream_s *stream, int flush);
using InflateEnd = int (*)(z_stream_s *stream);
// inflateCopy: a copy of a stream's whole state, its window included, so
// that a compressed file can be read again from a point in its middle.
using InflateCopy = int (*)(z_stream_s *destination, z_stream_s *source);

struct Compressors
{
    Decompressor uncompress = nullptr;
    Compressor compress = nullptr;
    // Not named after the routines: zlib.h makes inflateInit a macro.
    InflateInit inflateBegin = nullptr;
    InflateStep inflateStep = nullptr;
    InflateEnd inflateFinish = nullptr;
    // Optional: without it, a compressed file read again behind what was
    // inflated last is inflated again from its start.
    InflateCopy inflateCopy = nullptr;
};

// Registers the routines for the whole process. Call once, before any file is
// opened, and never while one is being read: they are only read afterwards,
// which is what makes them safe to use from any thread. Compressed files are
// refused while no streaming inflate is registered.
void SetCompressors(const Compressors &compressors);

const Compressors &RegisteredCompressors();
Decompressor RegisteredDecompressor();
Compressor RegisteredCompressor();

} // namespace SWFParse
