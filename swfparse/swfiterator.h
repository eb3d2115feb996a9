// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <memory>

namespace SWFParse {

// A positioned byte source that is also a byte sink, with the bit-level and
// little-endian helpers the SWF format needs. Every byte the library reads or
// writes goes through this interface; CMemSource and CFileSource put it over
// a QBuffer and a QFile.
//
// Bit state: bit fields are read and written most significant bit first.
// A partly assembled byte from WriteBits stays pending until an operation
// that "completes" it (WriteByte, Skip, Seek, WriteAt, destruction); it is
// written out only when the source is writable. ReadByte after ReadBits
// abandons the unread bits of the current byte.
//
// Failures: a short read or write throws CIOError ("read error" / "write
// error"). Reading at or past the end always fails, also after a Seek beyond it.
class ISWFIterator
{
public:
    virtual ~ISWFIterator();

    virtual quint8 ReadByte();
    virtual void WriteByte(quint8 byte);
    virtual bool Skip(qint64 delta);
    virtual qint64 Tell() const = 0;
    virtual bool Seek(qint64 position) = 0;
    virtual bool ReadAt(qint64 position, char *destination, qint64 count) = 0;
    // Fails with "read error" before allocating when fewer than count bytes
    // remain at position, so a corrupt length never turns into a huge buffer.
    virtual QByteArray ReadArrayAt(qint64 position, qint64 count);
    virtual bool WriteAt(qint64 position, const char *data, qint64 count) = 0;
    virtual void Write(const char *data, qint64 count);
    // Copies count bytes from the source's current position; the source does
    // not move, this object advances by count.
    virtual void CopyFrom(ISWFIterator &source, qint64 count);
    virtual qint64 Size() const = 0;
    // Always the long (six-byte) form, whatever the length.
    virtual void WriteTagHeader(quint16 code, quint32 length);
    virtual void WriteTag(ISWFIterator &source, quint16 code, quint32 length);
    // The whole of source becomes the body of one tag; source is left at 0.
    virtual void WriteTagFrom(ISWFIterator &source, quint16 code);
    // A second, read-only source over the same bytes, by the same positions,
    // with a position and buffers of its own: for reading one part of a file
    // while a pass goes through another. Null where a source cannot offer
    // one cheaply, which is the default.
    virtual std::unique_ptr<ISWFIterator> OpenAnotherReader() const;
    // The bytes [position, position + count) where the source holds them in
    // memory already (a read-ahead), valid until its next read; null where
    // it does not, which is the default. Reads nothing and moves nothing.
    virtual const char *HeldAt(qint64 position, qint64 count) const;
    // For a source whose bytes are checked as they are read (a compressed
    // file whose stream is checked while it is parsed): reads what is left
    // to the end and fails with CIOError "read error" when the data is not
    // whole. Nothing for any other source, which is the default.
    virtual void CheckComplete();
    // Reading found the source's data damaged (a compressed stream that zlib
    // refuses, cut short, or longer than declared): nothing read from it is
    // to be trusted. False by default.
    virtual bool FoundDamaged() const;

    quint32 ReadBits(int count);
    void WriteBits(quint32 value, int count);
    quint32 ReadUI32();
    void WriteArray(const QByteArray &bytes);

protected:
    explicit ISWFIterator(bool writable);

    // Writes the pending partial bit byte (when writable) and clears it.
    void CompletePendingByte();
    void ResetBitState() { m_bitPosition = 0; }
    void ClearBits()
    {
        m_bitBuffer = 0;
        m_bitPosition = 0;
    }

    qint32 m_bitBuffer = 0;
    qint32 m_bitPosition = 0;
    bool m_writable = false;

private:
    Q_DISABLE_COPY_MOVE(ISWFIterator)
};

} // namespace SWFParse
