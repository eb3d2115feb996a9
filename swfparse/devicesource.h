// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "swfparse/swfiterator.h"

#include <QString>

class QIODevice;

namespace SWFParse {

// The device-backed operations shared by CMemSource and CFileSource; the two
// differ only in which QIODevice they own.
//
// The source keeps its own position rather than trusting the device's: a
// QBuffer refuses a seek beyond its end when read-only (keeping its old
// position, so the next read would quietly return the wrong bytes) and pads
// itself with zeros when writable. Here a position beyond the end is simply
// remembered; reading there fails with "read error" and writing there extends
// the data, as with a file.
class CDeviceSource : public ISWFIterator
{
public:
    quint8 ReadByte() override;
    void WriteByte(quint8 byte) override;
    bool Skip(qint64 delta) override;
    qint64 Tell() const override;
    bool Seek(qint64 position) override;
    bool ReadAt(qint64 position, char *destination, qint64 count) override;
    bool WriteAt(qint64 position, const char *data, qint64 count) override;
    qint64 Size() const override;

protected:
    CDeviceSource(QIODevice &device, bool writable);

    // Subclasses call this from their destructor, while their device still
    // exists: writes the pending bit byte and closes the device.
    void Finish();
    // Forgets the remembered position after the subclass reopened its device.
    void ResetPosition() { m_position = 0; }
    // For a subclass that served bytes without the device: moves the
    // remembered position only.
    void MoveTo(qint64 position) { m_position = position; }

private:
    enum class Access { Read, Write };
    // Brings the device to the remembered position before a transfer.
    bool SyncDevice(Access access);
    // Why the device refused a write, for CIOError: a file's system reason,
    // or empty where the device has none to give (a QIODevice that was not
    // told why says "Unknown error", which helps no one).
    QString WriteErrorReason() const;

    QIODevice &m_device;
    qint64 m_position = 0;
};

} // namespace SWFParse
