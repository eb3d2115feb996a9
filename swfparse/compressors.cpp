#include "swfparse/compressors.h"

namespace SWFParse {

namespace {
Decompressor s_decompressor = nullptr;
Compressor s_compressor = nullptr;
}

void SetCompressors(Decompressor decompress, Compressor compress)
{
    s_decompressor = decompress;
    s_compressor = compress;
}

Decompressor RegisteredDecompressor()
{
    return s_decompressor;
}

Compressor RegisteredCompressor()
{
    return s_compressor;
}

} // namespace SWFParse
