#pragma once

#include "swfparse/devicesource.h"

#include <QFile>
#include <QSaveFile>
#include <QString>

namespace SWFParse {

// A write-only byte source that replaces a file atomically. Everything
// written goes to a temporary file in the destination's folder; Commit()
// renames it over the destination, which until then stays exactly as it was.
// Dropping the source without a successful Commit(), or calling Discard(),
// removes the temporary file, so a failed write never leaves a half-written
// destination or a stray file behind.
//
// Because the destination is replaced by a rename, it keeps its permissions,
// and a destination that is a symbolic link stays a link whose target gets
// the new contents. The source never falls back to writing the destination
// directly when its folder cannot take a temporary file: Open() fails then.
//
// Seeking back to patch bytes already written (WriteAt) works; reading does
// not, the source fails every read with "read error".
class CSaveFileSource : public CDeviceSource
{
public:
    CSaveFileSource();
    ~CSaveFileSource() override;

    // Creates the temporary file for path. False when that is impossible,
    // e.g. the folder is not writable; ErrorString() says why.
    bool Open(const QString &path);
    // Writes the pending bit byte and replaces the destination. False when a
    // byte could not be stored (a full disk may show only here) or the rename
    // failed; the temporary file is gone then and the destination untouched.
    bool Commit();
    // Throws away everything written; the destination stays as it was.
    void Discard();
    bool IsOpen() const { return m_file.isOpen(); }
    const QString &ErrorString() const { return m_errorString; }

    // The size includes bytes still held in the write buffer; it fails with
    // "write error" when storing those bytes fails (a full disk), rather than
    // reporting a size of 0 as the device would.
    qint64 Size() const override;
    // Copies large bodies from a file source inside the kernel where the
    // system offers it (Linux copy_file_range), so a rewrite costs about what
    // copying the file costs instead of moving every byte through the
    // program twice. Anything else takes the ordinary path.
    void CopyFrom(ISWFIterator &source, qint64 count) override;

private:
    // False when the kernel cannot copy between these files at all; the
    // caller then copies the ordinary way.
    bool CopyInKernel(QFile &input, qint64 from, qint64 count);

    QSaveFile m_file;
    QString m_errorString;
};

} // namespace SWFParse
