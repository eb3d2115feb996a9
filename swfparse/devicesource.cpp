// SPDX-License-Identifier: GPL-3.0-or-later

#include "swfparse/devicesource.h"

#include "swfparse/ioerror.h"

#include <QFileDevice>
#include <QIODevice>

namespace SWFParse {

CDeviceSource::CDeviceSource(QIODevice &device, bool writable)
    : ISWFIterator(writable)
    , m_device(device)
{
}

void CDeviceSource::Finish()
{
    // Destructors must not throw, and this one often runs while another
    // failure unwinds the stack: a last bit byte the device refuses is lost
    // with the source.
    try {
        CompletePendingByte();
    } catch (const CIOError &) {
    }
    if (m_device.isOpen())
        m_device.close();
}

QString CDeviceSource::WriteErrorReason() const
{
    if (!m_device.isWritable())
        return QStringLiteral("not open for writing");
    const auto *file = qobject_cast<const QFileDevice *>(&m_device);
    return file && file->error() != QFileDevice::NoError ? file->errorString() : QString();
}

bool CDeviceSource::SyncDevice(Access access)
{
    if (m_device.pos() == m_position)
        return true;
    // Reading beyond the end must fail rather than let the device pad or
    // refuse the seek; writing there extends the data, as a file would.
    if (access == Access::Read && m_position > Size())
        return false;
    return m_device.seek(m_position);
}

quint8 CDeviceSource::ReadByte()
{
    char byte = 0;
    if (!SyncDevice(Access::Read) || !m_device.getChar(&byte))
        CIOError::ThrowReadError(m_position);
    ++m_position;
    ResetBitState();
    return quint8(byte);
}

void CDeviceSource::WriteByte(quint8 byte)
{
    CompletePendingByte();
    if (!m_device.isWritable() || !SyncDevice(Access::Write) || !m_device.putChar(char(byte)))
        CIOError::ThrowWriteError(m_position, WriteErrorReason());
    ++m_position;
    ClearBits();
}

bool CDeviceSource::Skip(qint64 delta)
{
    CompletePendingByte();
    return Seek(m_position + delta);
}

qint64 CDeviceSource::Tell() const
{
    return m_position;
}

bool CDeviceSource::Seek(qint64 position)
{
    CompletePendingByte();
    if (position < 0 || !m_device.isOpen())
        return false;
    m_position = position;
    return true;
}

bool CDeviceSource::ReadAt(qint64 position, char *destination, qint64 count)
{
    const qint64 remembered = Tell();
    // A refused seek (a negative position) must not turn into a read from
    // wherever the source happened to stand.
    if (!Seek(position) || count < 0 || count > Size() - m_position || !SyncDevice(Access::Read)
        || m_device.read(destination, count) != count)
        CIOError::ThrowReadError(position);
    return Seek(remembered);
}

bool CDeviceSource::WriteAt(qint64 position, const char *data, qint64 count)
{
    CompletePendingByte();
    const qint64 remembered = Tell();
    if (!Seek(position) || count < 0 || !m_device.isWritable() || !SyncDevice(Access::Write)
        || m_device.write(data, count) != count)
        CIOError::ThrowWriteError(position, WriteErrorReason());
    return Seek(remembered);
}

qint64 CDeviceSource::Size() const
{
    return m_device.size();
}

} // namespace SWFParse
