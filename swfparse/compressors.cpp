// SPDX-License-Identifier: GPL-3.0-or-later

#include "swfparse/compressors.h"

namespace SWFParse {

namespace {
// Holds the process-wide set of zlib routines, null until registered; SetCompressors replaces the
// whole set, so a member left out becomes null again.
Compressors s_compressors;
}

void SetCompressors(const Compressors &compressors)
{
    s_compressors = compressors;
}

const Compressors &RegisteredCompressors()
{
    return s_compressors;
}

Decompressor RegisteredDecompressor()
{
    return s_compressors.uncompress;
}

Compressor RegisteredCompressor()
{
    return s_compressors.compress;
}

} // namespace SWFParse
