#pragma once

namespace SWFParse {

// The shapes of zlib's one-shot uncompress and compress2, so that the library
// can inflate files without linking zlib itself: the program registers the
// routines it wants at start-up.
using Decompressor = int (*)(unsigned char *destination, unsigned long *destinationLength,
                             const unsigned char *source, unsigned long sourceLength);
using Compressor = int (*)(unsigned char *destination, unsigned long *destinationLength,
                           const unsigned char *source, unsigned long sourceLength, int level);

// Registers the routines for the whole process. Call once, before any file is
// opened; compressed files are refused while no decompressor is registered.
void SetCompressors(Decompressor decompress, Compressor compress);

Decompressor RegisteredDecompressor();
Compressor RegisteredCompressor();

} // namespace SWFParse
