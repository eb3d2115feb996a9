// SPDX-License-Identifier: GPL-3.0-or-later

#include "swfparse/filesource.h"
#include "swfparse/inflatesource.h"
#include "swfparse/ioerror.h"
#include "swfparse/memsource.h"
#include "swfparse/parseswf.h"

#include <new>

namespace SWFParse {

std::unique_ptr<ISWFIterator> OpenSWFSource(const QString &path, Compressed compressed, bool *wasCompressed,
                                            Loading loading, StreamCheck check)
{
    if (wasCompressed)
        *wasCompressed = false;
    auto file = std::make_unique<CFileSource>();
    if (!file->OpenForReading(path))
        return nullptr;
    return OpenSWFSource(std::move(file), compressed, wasCompressed, loading, check);
}

std::unique_ptr<ISWFIterator> OpenSWFSource(std::unique_ptr<CFileSource> file, Compressed compressed,
                                            bool *wasCompressed, Loading loading, StreamCheck check)
{
    if (wasCompressed)
        *wasCompressed = false;
    if (!file)
        return nullptr;

    // Only the signature decides; the whole header is read so that a file too
    // short to hold one fails with "read error", like any parse.
    const quint32 signature = ReadSWFHeader(*file).signature;
    const char first = char(signature >> 16);
    const bool endsInWS = (signature & 0xFFFF) == 0x5753;
    if (wasCompressed)
        *wasCompressed = signature == SignatureCompressed;
    file->Seek(0);
    if (!endsInWS)
        return nullptr;

    if (first == 'F' && loading == Loading::FromDisk)
        return file;
    if (first != 'F' && (first != 'C' || compressed == Compressed::Refuse))
        return nullptr;
    // A file too big for the memory there is cannot be opened this way.
    try {
        if (first == 'F') {
            auto memory = std::make_unique<CMemSource>(true);
            memory->SetContents(file->ReadArrayAt(0, file->Size()), true);
            return memory;
        }
        // The open file is handed over rather than opened again: the source
        // inflates it a piece at a time as it is read.
        return CInflateSource::Open(std::move(file), check);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

} // namespace SWFParse
