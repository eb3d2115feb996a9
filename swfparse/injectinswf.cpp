// SPDX-License-Identifier: GPL-3.0-or-later

#include "swfparse/injectinswf.h"

#include "swfparse/littleendian.h"
#include "swfparse/memsource.h"
#include "swfparse/savefilesource.h"

#include <QScopeGuard>

namespace SWFParse {

namespace {
// The widest rectangle field SWF allows; writing every rectangle with it
// makes the header size independent of the input's values.
constexpr int RectBits = 31;
} // namespace

CInjectInSWF::CInjectInSWF() = default;

CInjectInSWF::~CInjectInSWF() = default;

ISWFIterator &CInjectInSWF::Output()
{
    // Reached only through Parse called directly instead of SaveAs; the text
    // ends that parse through OnError rather than crashing.
    if (!m_output)
        throw QStringLiteral("CInjectInSWF: no output file; rewrite with SaveAs() or Save()");
    return *m_output;
}

QString TooLongForSWF()
{
    return QStringLiteral("too large for the SWF format: the repaired file would be longer than %1 bytes, "
                          "the most its header can state")
            .arg(MaxFileLength);
}

bool CInjectInSWF::SaveAs(const QString &inputPath, const QString &outputPath)
{
    // Read straight from the file while the copy goes to a temporary file;
    // a compressed input is inflated as it is read.
    std::unique_ptr<ISWFIterator> input
            = OpenSWFSource(inputPath, Compressed::Inflate, &m_compressedInput, Loading::FromDisk);
    if (!input) {
        if (inputPath == outputPath)
            return OnError(QStringLiteral("Failed to open '") + inputPath + QStringLiteral(" for parsing'"));
        return OnError(QStringLiteral("Couldn't open file '") + inputPath + QLatin1Char('\''));
    }
    return SaveFrom(std::move(input), outputPath);
}

bool CInjectInSWF::Save(const QString &path)
{
    return SaveAs(path, path);
}

bool CInjectInSWF::SaveFrom(std::unique_ptr<ISWFIterator> input, const QString &outputPath)
{
    m_replaceNote.clear();
    if (!input)
        return OnError(QStringLiteral("CInjectInSWF: no input to rewrite into '") + outputPath + QLatin1Char('\''));
    m_output.reset();
    auto output = std::make_unique<CSaveFileSource>();
    output->SetSyncGroup(m_syncGroup);
    output->SetSyncFolder(m_syncFolder);
    if (!output->Open(outputPath, m_replacedFile)) {
        input.reset();
        return OnError(QStringLiteral("Couldn't create file '") + outputPath + QLatin1Char('\''));
    }
    m_output = std::move(output);
    // However this call ends, an uncommitted copy is removed now, not when the
    // rewriter is destroyed, and no file stays open.
    const auto cleanup = qScopeGuard([this] {
        m_output.reset();
        m_actionBuffer.reset();
        ReleaseInput();
    });
    const auto writeFailed = [&] {
        const QString &reason = m_output->ErrorString();
        OnError(QStringLiteral("Couldn't write file '") + outputPath + QStringLiteral("': ")
                + (reason.isEmpty() ? QStringLiteral("the system gave no reason") : reason));
        return false;
    };

    if (!Parse(std::move(input)))
        return false;
    // The input may be the destination itself, and an open file cannot be
    // replaced everywhere (Windows refuses).
    ReleaseInput();
    // Checked before the sync waits for the disk: its reading then overlaps
    // the writing of the copy's earlier bytes, and in a batch it is done
    // while the file still holds its worker's place.
    if (!m_output->CompleteWriting())
        return writeFailed();
    if (!OnCopyWritten())
        return false;
    if (!m_output->Finish())
        return writeFailed();
    if (!OnBeforeReplace())
        return false;
    if (!m_output->Replace())
        return writeFailed();
    m_replaceNote = m_output->ReplaceNote();
    return true;
}

bool CInjectInSWF::OnCopyWritten()
{
    return true;
}

bool CInjectInSWF::OnBeforeReplace()
{
    return true;
}

std::unique_ptr<ISWFIterator> CInjectInSWF::OpenWrittenCopy() const
{
    return m_output ? m_output->OpenWritten() : nullptr;
}

bool CInjectInSWF::OnHeader()
{
    ISWFIterator &out = Output();
    const SWFHeader &header = Header();
    for (int shift = 16; shift >= 0; shift -= 8)
        out.WriteByte(quint8((header.signature >> shift) & 0xFF));
    out.WriteByte(header.version);
    // Replaced by the real size once the End tag is written.
    WriteUI32(out, header.fileLength);
    out.WriteBits(RectBits, 5);
    const SWFRect &rect = header.frameRect;
    for (const qint32 value : { rect.xMin, rect.xMax, rect.yMin, rect.yMax })
        out.WriteBits(quint32(value), RectBits);
    // The first byte write also stores the rectangle's last, partial byte.
    WriteUI16(out, header.frameRate);
    WriteUI16(out, header.frameCount);
    return true;
}

bool CInjectInSWF::OnTag(quint16 code, quint32 length)
{
    if (code == TagDoAction && WantsActionRecords()) {
        // The tag is written by OnActionRecordsEnd once its records are in.
        m_actionBuffer = std::make_unique<CMemSource>(true);
        return true;
    }
    // Checked before the copy, so that a tag of gigabytes is not written
    // only to be thrown away.
    const qint64 end = Output().Tell() + 6 + qint64(length);
    if (end > MaxFileLength)
        throw TooLongForSWF();
    Output().WriteTagHeader(code, length);
    m_output->CopyFrom(Input(), length, [this](qint64 position, const char *data, qint64 count) {
        OnBodyCopied(position, data, count);
    });
    return true;
}

void CInjectInSWF::OnBodyCopied(qint64, const char *, qint64) { }

bool CInjectInSWF::OnActionRecord(quint8 actionCode, quint16 length)
{
    // No buffer: a subclass dropped this DoAction tag instead of handing it on.
    if (!m_actionBuffer)
        return true;
    CMemSource &buffer = *m_actionBuffer;
    buffer.WriteByte(actionCode);
    if (actionCode >= 0x80)
        WriteUI16(buffer, length);
    Input().Seek(ActionRecordPosition());
    buffer.CopyFrom(Input(), length);
    return true;
}

bool CInjectInSWF::OnActionRecordsEnd()
{
    if (!m_actionBuffer)
        return true;
    const std::unique_ptr<CMemSource> buffer = std::move(m_actionBuffer);
    const qint64 size = buffer->Size();
    ISWFIterator &out = Output();
    out.WriteTagHeader(TagDoAction, quint32(size));
    buffer->Seek(0);
    out.CopyFrom(*buffer, size);
    return true;
}

bool CInjectInSWF::OnEndParse()
{
    ISWFIterator &out = Output();
    // What the subclass added after the last copied tag may still take the
    // file past the limit.
    if (out.Size() > MaxFileLength)
        return OnError(TooLongForSWF());
    const quint32 size = quint32(out.Size());
    char bytes[4];
    StoreUI32(bytes, size);
    out.WriteAt(4, bytes, 4);
    return true;
}

} // namespace SWFParse
