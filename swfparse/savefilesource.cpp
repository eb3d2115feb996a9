// SPDX-License-Identifier: GPL-3.0-or-later

#include "swfparse/savefilesource.h"

#include "swfparse/filesource.h"
#include "swfparse/ioerror.h"
#include "swfparse/littleendian.h"
#include "swfparse/sparebuffer.h"

#include "filesafety/replacementfile.h"

#include <algorithm>
#include <cstring>

namespace SWFParse {

namespace {
// Large enough that system calls cost little against the bytes they move,
// small enough to stay out of the way of the file's MP3 data in memory.
constexpr qint64 BufferBytes = qint64(1) << 20;

bool allZero(const char *data, qint64 count)
{
    return count > 0 && data[0] == 0 && std::memcmp(data, data + 1, size_t(count - 1)) == 0;
}
} // namespace

CSaveFileSource::CSaveFileSource()
    : ISWFIterator(true)
    , m_file(std::make_unique<FileSafety::CReplacementFile>())
{
}

CSaveFileSource::~CSaveFileSource()
{
    // A source that was never committed must not leave its temporary file
    // behind, and a destructor stores no pending bit byte it cannot report.
    Discard();
}

bool CSaveFileSource::Open(const QString &path)
{
    return Open(path, -1);
}

bool CSaveFileSource::Open(const QString &path, int current)
{
    Discard();
    m_open = m_file->Open(path, current);
    return m_open;
}

void CSaveFileSource::SetSyncFolder(bool sync)
{
    m_file->SetSyncFolder(sync);
}

bool CSaveFileSource::CompleteWriting()
{
    if (!m_open)
        return false;
    if (m_written)
        return true;
    try {
        CompletePendingByte();
        FlushBufferTo(m_position, Flush::Last);
    } catch (const CIOError &) {
        Discard();
        return false;
    }
    m_written = true;
    // A written copy waits for its commit, in a batch beside many others:
    // the megabyte of its buffer goes now (to the check's reader, as a
    // rule), not when it is committed.
    KeepSpareBuffer(std::move(m_buffer));
    return true;
}

bool CSaveFileSource::Finish()
{
    return Complete() && MakeDurable();
}

bool CSaveFileSource::Complete()
{
    if (!CompleteWriting())
        return false;
    if (!m_file->Complete()) {
        Discard();
        return false;
    }
    return true;
}

int CSaveFileSource::SyncDescriptor() const
{
    return m_open && m_written ? m_file->WrittenDescriptor() : -1;
}

bool CSaveFileSource::MakeDurable()
{
    if (!m_open || !m_file->MakeDurable()) {
        Discard();
        return false;
    }
    return true;
}

void CSaveFileSource::FailWith(int error)
{
    m_file->FailWith(error);
    Discard();
}

std::unique_ptr<ISWFIterator> CSaveFileSource::OpenWritten() const
{
    if (!m_open || !m_written)
        return nullptr;
    // A new open of the copy: it reads what the file system holds, not what
    // the writing handle may keep to itself.
    const int descriptor = m_file->ReopenWritten();
    if (descriptor < 0)
        return nullptr;
    std::unique_ptr<CFileSource> reader = CFileSource::ReaderTaking(descriptor);
    // Read through once by a check, which takes each tag where it lies.
    if (reader)
        reader->SetKeepsBehind(false);
    return reader;
}

bool CSaveFileSource::Replace()
{
    if (!m_open)
        return false;
    m_open = false;
    m_written = false;
    return m_file->Replace();
}

bool CSaveFileSource::Commit()
{
    return Finish() && Replace();
}

void CSaveFileSource::Discard()
{
    ClearBits();
    KeepSpareBuffer(std::move(m_buffer));
    m_file->Discard();
    m_open = false;
    m_written = false;
    m_bufferStart = m_bufferUsed = m_position = m_size = m_storedEnd = 0;
}

bool CSaveFileSource::IsOpen() const
{
    return m_open;
}

const QString &CSaveFileSource::ErrorString() const
{
    return m_file->ErrorString();
}

const QString &CSaveFileSource::ReplaceNote() const
{
    return m_file->ReplaceNote();
}

quint8 CSaveFileSource::ReadByte()
{
    CIOError::ThrowReadError();
}

bool CSaveFileSource::ReadAt(qint64, char *, qint64)
{
    CIOError::ThrowReadError();
}

void CSaveFileSource::WriteByte(quint8 byte)
{
    CompletePendingByte();
    // Tag headers and the file header come here byte by byte.
    if (m_open && AppendsToBuffer(m_position) && m_bufferUsed < BufferBytes) {
        Buffer()[size_t(m_bufferUsed++)] = char(byte);
        m_size = std::max(m_size, ++m_position);
    } else {
        const char data = char(byte);
        Store(m_position, &data, 1);
        ++m_position;
    }
    ClearBits();
}

bool CSaveFileSource::Skip(qint64 delta)
{
    CompletePendingByte();
    return Seek(m_position + delta);
}

qint64 CSaveFileSource::Tell() const
{
    return m_position;
}

bool CSaveFileSource::Seek(qint64 position)
{
    CompletePendingByte();
    if (position < 0 || !m_open)
        return false;
    m_position = position;
    return true;
}

bool CSaveFileSource::WriteAt(qint64 position, const char *data, qint64 count)
{
    CompletePendingByte();
    if (position < 0 || count < 0)
        CIOError::ThrowWriteError();
    Store(position, data, count);
    return true;
}

void CSaveFileSource::Write(const char *data, qint64 count)
{
    CompletePendingByte();
    if (count < 0)
        CIOError::ThrowWriteError();
    Store(m_position, data, count);
    m_position += count;
}

void CSaveFileSource::CopyFrom(ISWFIterator &source, qint64 count)
{
    CopyFrom(source, count, {});
}

void CSaveFileSource::CopyFrom(ISWFIterator &source, qint64 count,
                               const std::function<void(qint64 position, const char *data, qint64 count)> &seen)
{
    CompletePendingByte();
    const qint64 from = source.Tell();
    if (count < 0 || count > source.Size() - from)
        CIOError::ThrowReadError();
    if (!m_open)
        CIOError::ThrowWriteError();
    for (qint64 done = 0; done < count;) {
        if (!AppendsToBuffer(m_position) || m_bufferUsed == BufferBytes)
            FlushBufferTo(m_position);
        const qint64 chunk = std::min(count - done, BufferBytes - m_bufferUsed);
        char *piece = Buffer() + m_bufferUsed;
        source.ReadAt(from + done, piece, chunk);
        if (seen)
            seen(from + done, piece, chunk);
        m_bufferUsed += chunk;
        m_position += chunk;
        done += chunk;
    }
    m_size = std::max(m_size, m_position);
}

void CSaveFileSource::WriteTagHeader(quint16 code, quint32 length)
{
    char header[6];
    StoreUI16(header, quint16((code << 6) | 0x3F));
    StoreUI32(header + 2, length);
    Write(header, sizeof header);
}

qint64 CSaveFileSource::Size() const
{
    return m_size;
}

void CSaveFileSource::Store(qint64 position, const char *data, qint64 count)
{
    if (!m_open)
        CIOError::ThrowWriteError();
    const qint64 end = position + count;
    if (position >= m_bufferStart && position <= m_bufferStart + m_bufferUsed && end <= m_bufferStart + BufferBytes) {
        std::memcpy(Buffer() + (position - m_bufferStart), data, size_t(count));
        m_bufferUsed = std::max(m_bufferUsed, end - m_bufferStart);
    } else if (end <= m_bufferStart) {
        // Bytes already stored, such as the header's length at the end.
        StoreInFile(position, data, count);
    } else if (count >= BufferBytes) {
        FlushBufferTo(end);
        StoreInFile(position, data, count);
    } else {
        FlushBufferTo(position);
        std::memcpy(Buffer(), data, size_t(count));
        m_bufferUsed = count;
    }
    m_size = std::max(m_size, end);
}

void CSaveFileSource::FlushBufferTo(qint64 position, Flush flush)
{
    // The new file is empty where nothing was written, so a whole buffer of
    // zero bytes can stay a hole: a recording that is mostly holes takes
    // little room when repaired, as it took little before.
    const bool hole = flush == Flush::Midway && m_bufferUsed == BufferBytes && m_bufferStart >= m_storedEnd
            && allZero(m_buffer.constData(), m_bufferUsed);
    if (m_bufferUsed > 0 && !hole) {
        StoreInFile(m_bufferStart, m_buffer.constData(), m_bufferUsed);
        if (flush == Flush::Midway)
            m_file->StartWriteBack(m_bufferStart, m_bufferUsed);
    }
    m_bufferStart = position;
    m_bufferUsed = 0;
}

char *CSaveFileSource::Buffer()
{
    // Left uninitialised: the pages of a buffer this large are only mapped
    // when first written, so a small file does not pay for all of it.
    if (m_buffer.isNull()) {
        m_buffer = TakeSpareBuffer(BufferBytes);
        m_buffer.resize(BufferBytes);
    }
    return m_buffer.data();
}

void CSaveFileSource::StoreInFile(qint64 position, const char *data, qint64 count)
{
    if (!m_file->WriteAt(position, data, count))
        CIOError::ThrowWriteError(position, m_file->ErrorString());
    m_storedEnd = std::max(m_storedEnd, position + count);
}

} // namespace SWFParse
