// SPDX-License-Identifier: GPL-3.0-or-later

#include "swfparse/parseswf.h"

#include "swfparse/filesource.h"
#include "swfparse/ioerror.h"
#include "swfparse/littleendian.h"

#include <QScopeGuard>

#include <new>

namespace SWFParse {

// Drives a parse of an SWF: the header is read first, then tags one by one until the End tag, with
// virtual hooks called along the way. The hooks read through a window on the input that is moved
// to each tag's body, and a flag decides whether they see that window or the whole input. A false
// from a hook unwinds the loop, and a thrown text becomes an error message. Opening a file by path
// or handle leads into the same parse, with an optional check of the whole stream afterwards.
CParseSWF::CParseSWF() = default;

CParseSWF::~CParseSWF() = default;

bool CParseSWF::OnError(const QString &message)
{
    // Parse does not clear this text, so after a successful parse it may still be that of an
    // earlier failure.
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

ISWFIterator &CParseSWF::Input() const
{
    if (m_inTag)
        return *m_body;
    return *m_input;
}

void CParseSWF::ReleaseInput()
{
    m_inTag = false;
    m_body.reset();
    m_input.reset();
}

bool CParseSWF::Parse(std::unique_ptr<ISWFIterator> source)
{
    StartParse(std::move(source));
    return ParseAll();
}

void CParseSWF::StartParse(std::unique_ptr<ISWFIterator> source, StreamCheck check)
{
    m_inTag = false;
    m_body.reset();
    m_input = std::move(source);
    m_body = std::make_unique<CBoundedSource>(*m_input);
    m_frame = 1;
    m_progress = Progress::Going;
    m_begun = false;
    m_checkWhenOver = check == StreamCheck::WhileParsing;
    m_tagsParsed = 0;
}

bool CParseSWF::StartParse(std::unique_ptr<CFileSource> file, const QString &path, Compressed compressed,
                           Loading loading, StreamCheck check)
{
    return StartOpened(OpenSWFSource(std::move(file), compressed, &m_compressedInput, loading, check), path, check);
}

bool CParseSWF::StartOpened(std::unique_ptr<ISWFIterator> source, const QString &path, StreamCheck check)
{
    if (!source) {
        m_progress = Progress::Failed;
        return OnError(QStringLiteral("Couldn't open file '") + path + QLatin1Char('\''));
    }
    StartParse(std::move(source), check);
    return true;
}

bool CParseSWF::ParseAll()
{
    Progress progress = Progress::Going;
    while (progress == Progress::Going)
        progress = ParseStep();
    return progress == Progress::Succeeded;
}

CParseSWF::Progress CParseSWF::ParseStep()
{
    if (m_progress != Progress::Going)
        return m_progress;
    bool goOn = false;
    bool ended = false;
    try {
        try {
            if (!m_begun) {
                m_begun = true;
                goOn = BeginParse();
            } else {
                ++m_tagsParsed;
                goOn = ParseTag(ended);
                if (goOn && ended)
                    goOn = OnEndParse();
            }
        } catch (const QString &message) {
            OnError(message);
            goOn = false;
        }
    } catch (const CIOError &) {
        m_progress = Progress::Failed;
        // A read can fail where a stream longer than its header declares
        // is cut off: only the check of the whole stream tells such a file
        // from one that ends early, and it marks the input damaged. The
        // failure of the read is the one that goes on.
        if (m_checkWhenOver && m_input) {
            try {
                m_input->CheckComplete();
            } catch (const CIOError &) {
            }
        }
        throw;
    }
    if (goOn && !ended)
        return Progress::Going;
    m_progress = goOn ? Progress::Succeeded : Progress::Failed;
    if (m_checkWhenOver && m_input)
        m_input->CheckComplete();
    return m_progress;
}

bool CParseSWF::BeginParse()
{
    if (!OnBeginParse())
        return false;
    m_header = ReadSWFHeader(*m_input);
    if (!OnHeader())
        return false;
    if (m_header.signature != SignatureUncompressed)
        return OnError(QStringLiteral("'CParseSWF::Parse() --> file is not an uncompressed SWF."));
    return true;
}

bool CParseSWF::ParseTag(bool &isEnd)
{
    ISWFIterator &in = *m_input;
    isEnd = false;
    // A file of many small tags spends much of a parse here: a header the
    // input holds in memory already is taken apart there, in one piece.
    constexpr qint64 LongHeaderBytes = 6;
    const qint64 at = in.Tell();
    quint16 codeAndLength = 0;
    quint32 length = 0;
    if (const char *held = in.HeldAt(at, LongHeaderBytes)) {
        codeAndLength = LoadUI16(held);
        // The low 6 bits are the length and the upper 10 the code: 0x0243 gives length 3 and code
        // 9. A length of 63 instead announces a 32-bit length after these two bytes, so a body of
        // exactly 63 bytes needs the long form too.
        length = codeAndLength & 0x3F;
        const bool longForm = length == 0x3F;
        if (longForm)
            length = LoadUI32(held + 2);
        // Looking at held bytes is followed by an explicit seek, which must skip only the header's
        // real size, 2 or 6 bytes, or the body would start at the wrong place.
        in.Seek(at + (longForm ? LongHeaderBytes : 2));
    } else {
        codeAndLength = ReadUI16(in);
        length = codeAndLength & 0x3F;
        if (length == 0x3F)
            length = in.ReadUI32();
    }
    const quint16 code = codeAndLength >> 6;
    isEnd = code == TagEnd;
    const qint64 body = in.Tell();
    m_body->SetWindow(body, body + qint64(length));
    m_inTag = true;
    const auto leaveTag = qScopeGuard([this] { m_inTag = false; });
    // The tag header was read before this block, so a failure there keeps tag code -1.
    try {
        if (!HandleTag(code, length, body))
            return false;
    } catch (CIOError &error) {
        error.SetTagCode(code);
        // Rethrows the same object, caught by reference, so the code just set travels with it.
        throw;
    } catch (const std::bad_alloc &) {
        throw CIOError(CIOError::Kind::Read, in.Tell(), code);
    }
    in.Seek(body + qint64(length));
    return true;
}

bool CParseSWF::HandleTag(quint16 code, quint32 length, qint64 body)
{
    if (!OnTag(code, length))
        return false;
    if (code == TagShowFrame) {
        ++m_frame;
    } else if (code == TagDoAction && WantsActionRecords()) {
        // OnTag may have read part of the body, so the walk goes back to its start.
        m_body->Seek(body);
        if (!WalkActionRecords())
            return false;
    }
    return true;
}

bool CParseSWF::WalkActionRecords()
{
    // Through the tag's view: a record that claims more than its tag holds
    // fails at this tag.
    ISWFIterator &in = *m_body;
    quint8 actionCode = 0;
    do {
        actionCode = in.ReadByte();
        // Codes below 0x80 have no length field and no data.
        const quint16 length = actionCode >= 0x80 ? ReadUI16(in) : 0;
        m_actionRecordPosition = in.Tell();
        // The closing record with code 0 is passed on as well before the loop ends, so a hook that
        // copies records also gets the terminator.
        if (!OnActionRecord(actionCode, length))
            return false;
        // Counted from the record's data, not from where the hook stopped: data at 40 with length
        // 5 puts the next record at 45.
        in.Seek(m_actionRecordPosition + length);
    } while (actionCode != 0);
    return OnActionRecordsEnd();
}

std::unique_ptr<ISWFIterator> CParseSWF::TakeInput()
{
    m_inTag = false;
    m_body.reset();
    // Leaves the member null, so a second call returns null and InputFoundDamaged() is false from
    // then on.
    return std::move(m_input);
}

bool CParseSWF::OpenAndParse(const QString &path, Compressed compressed, Loading loading, StreamCheck check)
{
    return ParseOpened(OpenSWFSource(path, compressed, &m_compressedInput, loading, check), path, check);
}

bool CParseSWF::OpenAndParse(std::unique_ptr<CFileSource> file, const QString &path, Compressed compressed,
                             Loading loading, StreamCheck check)
{
    return ParseOpened(OpenSWFSource(std::move(file), compressed, &m_compressedInput, loading, check), path, check);
}

bool CParseSWF::ParseOpened(std::unique_ptr<ISWFIterator> source, const QString &path, StreamCheck check)
{
    return StartOpened(std::move(source), path, check) && ParseAll();
}

} // namespace SWFParse
