#include "swfparse/compressors.h"
#include "swfparse/filesource.h"
#include "swfparse/ioerror.h"
#include "swfparse/littleendian.h"
#include "swfparse/memsource.h"
#include "swfparse/parseswf.h"

#include <QFile>

#include <algorithm>
#include <limits>

namespace SWFParse {

namespace {

constexpr qint64 HeaderBytes = 8;
constexpr qint64 MinimumPayload = 20;

// Inflates payload into at most maxLength bytes after the prefix in out. The declared length of a
// compressed SWF is only a claim: a few damaged bytes can declare 4 GiB.
// So the buffer starts near what the payload can plausibly yield and grows
// by doubling only while the stream really fills it, which bounds the memory
// by twice the true inflated size (zlib cannot expand more than about
// 1032:1). Returns false on a damaged stream or one that overflows maxLength.
bool inflate(Decompressor decompress, const QByteArray &payload, quint64 maxLength, QByteArray &out)
{
    const qsizetype prefix = out.size();
    constexpr quint64 FirstGuess = quint64(1) << 16;
    quint64 capacity = std::min(maxLength, std::max(FirstGuess, quint64(payload.size()) * 4));
    for (;;) {
        if (capacity > quint64(std::numeric_limits<qsizetype>::max() - prefix))
            return false;
        out.resize(prefix + qsizetype(capacity));
        unsigned long produced = static_cast<unsigned long>(capacity);
        const int result = decompress(reinterpret_cast<unsigned char *>(out.data() + prefix), &produced,
                                      reinterpret_cast<const unsigned char *>(payload.constData()),
                                      static_cast<unsigned long>(payload.size()));
        if (result == 0) {
            out.resize(prefix + qsizetype(produced));
            return true;
        }
        // Z_BUF_ERROR (-5): the output was full before the stream ended.
        constexpr int OutputFull = -5;
        if (result != OutputFull || capacity >= maxLength)
            return false;
        capacity = std::min(maxLength, capacity * 2);
    }
}

std::unique_ptr<ISWFIterator> inflateCompressed(const QString &path)
{
    const Decompressor decompress = RegisteredDecompressor();
    if (!decompress)
        return nullptr;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    QByteArray header = file.read(HeaderBytes);
    if (header.size() != HeaderBytes)
        return nullptr;
    const quint32 declared = LoadUI32(header.constData() + 4);
    if (declared < HeaderBytes)
        return nullptr;
    const qint64 payloadSize = file.size() - HeaderBytes;
    if (payloadSize < MinimumPayload)
        return nullptr;
    const QByteArray payload = file.read(payloadSize);
    file.close();
    if (payload.size() != payloadSize)
        return nullptr;

    header[0] = 'F';
    if (!inflate(decompress, payload, declared - HeaderBytes, header))
        return nullptr;
    auto source = std::make_unique<CMemSource>(false);
    source->SetContents(header, false);
    return source;
}

} // namespace

std::unique_ptr<ISWFIterator> OpenSWFSource(const QString &path, bool noDecompress,
                                            bool *wasCompressed, bool loadIntoMemory)
{
    if (wasCompressed)
        *wasCompressed = false;
    auto file = std::make_unique<CFileSource>();
    if (!file->OpenForReading(path))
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

    if (first == 'F') {
        if (!loadIntoMemory)
            return file;
        auto memory = std::make_unique<CMemSource>(true);
        memory->SetContents(file->ReadArrayAt(0, file->Size()), true);
        return memory;
    }
    if (first != 'C' || noDecompress)
        return nullptr;
    file.reset();
    return inflateCompressed(path);
}

} // namespace SWFParse
