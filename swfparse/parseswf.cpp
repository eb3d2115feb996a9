#include "swfparse/parseswf.h"

#include "swfparse/ioerror.h"

namespace SWFParse {

CParseSWF::CParseSWF() = default;

CParseSWF::~CParseSWF() = default;

bool CParseSWF::OnError(const QString &message)
{
    m_lastError = message;
    return false;
}

bool CParseSWF::OnTag(quint16, quint32)
{
    return true;
}

bool CParseSWF::OnActionRecord(quint8, quint16)
{
    return true;
}

bool CParseSWF::OnActionRecordsEnd()
{
    return true;
}

bool CParseSWF::OnHeader()
{
    return true;
}

bool CParseSWF::OnBeginParse()
{
    return true;
}

bool CParseSWF::OnEndParse()
{
    return true;
}

qint32 CParseSWF::GetFrame() const
{
    return m_frame;
}

bool CParseSWF::WantsActionRecords() const
{
    return false;
}

bool CParseSWF::Parse(std::unique_ptr<ISWFIterator> source)
{
    m_input = std::move(source);
    m_frame = 1;
    try {
        return ParseAll();
    } catch (const QString &message) {
        OnError(message);
        return false;
    }
}

bool CParseSWF::ParseAll()
{
    if (!OnBeginParse())
        return false;
    m_header = ReadSWFHeader(*m_input);
    if (!OnHeader())
        return false;
    if (m_header.signature != SignatureUncompressed)
        return OnError(QStringLiteral("'CParseSWF::Parse() --> file is not an uncompressed SWF."));
    bool isEnd = false;
    while (!isEnd) {
        if (!ParseTag(isEnd))
            return false;
    }
    return OnEndParse();
}

namespace {
quint16 readUI16(ISWFIterator &source)
{
    const quint16 low = source.ReadByte();
    return quint16(low | (source.ReadByte() << 8));
}
}

bool CParseSWF::ParseTag(bool &isEnd)
{
    ISWFIterator &in = *m_input;
    isEnd = false;
    const quint16 codeAndLength = readUI16(in);
    const quint16 code = codeAndLength >> 6;
    quint32 length = codeAndLength & 0x3F;
    if (length == 0x3F)
        length = in.ReadUI32();
    isEnd = code == TagEnd;
    const qint64 body = in.Tell();
    if (!OnTag(code, length))
        return false;
    if (code == TagShowFrame) {
        ++m_frame;
    } else if (code == TagDoAction && WantsActionRecords()) {
        in.Seek(body);
        if (!WalkActionRecords())
            return false;
    }
    in.Seek(body + qint64(length));
    return true;
}

bool CParseSWF::WalkActionRecords()
{
    ISWFIterator &in = *m_input;
    quint8 actionCode = 0;
    do {
        actionCode = in.ReadByte();
        const quint16 length = actionCode >= 0x80 ? readUI16(in) : 0;
        m_actionRecordPosition = in.Tell();
        if (!OnActionRecord(actionCode, length))
            return false;
        in.Seek(m_actionRecordPosition + length);
    } while (actionCode != 0);
    return OnActionRecordsEnd();
}

bool CParseSWF::OpenAndParse(const QString &path, bool noDecompress, bool loadIntoMemory)
{
    std::unique_ptr<ISWFIterator> source =
            OpenSWFSource(path, noDecompress, &m_compressedInput, loadIntoMemory);
    if (!source)
        return OnError(QStringLiteral("Couldn't open file '") + path + QLatin1Char('\''));
    return Parse(std::move(source));
}

} // namespace SWFParse
