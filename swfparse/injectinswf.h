// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "swfparse/parseswf.h"

#include <QString>

#include <memory>

namespace SWFParse {

class CMemSource;
class CSaveFileSource;

// A parser whose hooks copy the file being parsed, tag by tag, to an output
// file. Subclasses change the copy in OnTag:
//
// - add a tag: write it to Output() (WriteTagHeader(code, length) and exactly
//   length body bytes, or WriteTag / WriteTagFrom), then call
//   CInjectInSWF::OnTag; it lands before the copied current tag;
// - drop the current tag: return true without calling CInjectInSWF::OnTag;
// - give up: return false; the destination is left as it was.
//
// During OnTag the input stands at the current tag's body and Output() at the
// end of what has been written so far.
//
// The copy is always an uncompressed SWF: the header keeps the signature
// bytes ("FWS" also for a compressed input, which arrives inflated), version,
// frame rate and frame count, but stores the frame rectangle with 31 bits per
// value, so it takes 17 bytes whatever the input used, and every tag gets the
// six-byte long header. The file length at offset 4 is patched once the End
// tag was written; bytes after the End tag are not copied.
//
// A copy that would be longer than an SWF header can state (MaxFileLength)
// is given up before the tag that would take it past; its length would
// otherwise wrap around in the header.
//
// The destination is replaced atomically: the copy goes to a temporary file
// beside it, which takes the destination's place only when the parse reached
// the End tag and every hook agreed. Whatever fails — a hook, a damaged input
// (CIOError "read error"), a full disk (CIOError "write error", or false) —
// the destination keeps its old bytes and no temporary file remains. That is
// what makes an in-place Save safe without holding the input in memory: the
// original is read while the temporary file is written. The new file keeps
// the old one's permissions, owner and extended attributes; a symbolic link
// stays a link (FileSafety::CReplacementFile).
// The reason a rewrite gives for a copy longer than MaxFileLength.
QString TooLongForSWF();

class CInjectInSWF : public CParseSWF
{
public:
    CInjectInSWF();
    ~CInjectInSWF() override;

    bool OnTag(quint16 code, quint32 length) override;
    // Rebuild the DoAction tag from its records, for subclasses whose
    // WantsActionRecords() is true: the tag is written when its last record
    // was read. A DoAction tag a subclass dropped in OnTag stays dropped.
    bool OnActionRecord(quint8 actionCode, quint16 length) override;
    bool OnActionRecordsEnd() override;
    bool OnHeader() override;
    bool OnEndParse() override;

    // Rewrites inputPath into outputPath. True when the parse reached its end,
    // every hook agreed and the destination was replaced. A file that cannot
    // be opened or created, and a copy that cannot be stored in the end, are
    // reported through OnError; CIOError reaches the caller.
    bool SaveAs(const QString &inputPath, const QString &outputPath);
    // The in-place rewrite: SaveAs(path, path).
    bool Save(const QString &path);
    // Rewrites an input the caller already opened (standing at position 0,
    // as OpenSWFSource hands it over) into outputPath, so that one opening of
    // a file can serve a scan and its rewrite. outputPath may be the file the
    // input reads: the input is released before the copy replaces it.
    bool SaveFrom(std::unique_ptr<ISWFIterator> input, const QString &outputPath);

    // SaveFrom in two steps, for a caller that brings many copies to the
    // disk together. PrepareFrom writes the copy and has it checked
    // (OnCopyWritten), then stops: the copy waits in its temporary file,
    // complete but not yet synced, and the destination is untouched. True
    // when a copy waits; false as for SaveFrom, with nothing left behind.
    bool PrepareFrom(std::unique_ptr<ISWFIterator> input, const QString &outputPath);
    // The waiting copy's descriptor, for the caller's sync; -1 when none
    // waits.
    int PreparedDescriptor() const;
    // Puts the waiting copy in the destination's place: syncs it first
    // unless synced says the caller did, then OnBeforeReplace, then the
    // rename. True as for SaveFrom; however it ends, no copy waits after it.
    bool CommitPrepared(bool synced);
    // The caller's sync of the waiting copy failed with error (errno): the
    // copy is thrown away and the failure reported through OnError.
    void FailPrepared(int error);
    // Throws the waiting copy away; the destination stays as it was.
    void DiscardPrepared();

    // The saves after this call make the destination folder's entries
    // durable before the copy replaces the destination: a file renamed into
    // that folder just before (a backup) is then there for good first. Only
    // where the copy is synced here (not by the caller of CommitPrepared).
    void SetSyncFolder(bool sync) { m_syncFolder = sync; }
    // The saves after this call replace the destination only while its name
    // leads to the file open as descriptor (not owned; open until the save
    // ends), whose metadata the copy takes; -1, the default, takes the
    // destination as the name finds it. With a descriptor the destination
    // is given spelt as its folder holds the name (FileSafety::StoredPath).
    void SetReplacedFile(int descriptor) { m_replacedFile = descriptor; }

    // Empty, or a remark about the last successful save that is no failure,
    // for the user: "the file had N other hard links; they keep the old
    // contents".
    const QString &ReplaceNote() const { return m_replaceNote; }

protected:
    // The copy being written; exists only while SaveAs runs.
    ISWFIterator &Output();

    // Called when every byte of the copy is in its file, before it is synced
    // (which may wait for other files): the moment to check what was
    // written. False keeps the destination as it is, removes the copy and
    // makes the save return false; the subclass reports why, by calling
    // OnError itself (whose text then stays in LastError()). The default
    // agrees.
    virtual bool OnCopyWritten();
    // Called when the copy is complete and on the disk, immediately before
    // it replaces the destination: the last moment to find that the file
    // changed while it was rewritten. False as for OnCopyWritten.
    virtual bool OnBeforeReplace();
    // During OnCopyWritten and OnBeforeReplace: a reader of the copy as it
    // lies in its file, for a check that trusts nothing the rewrite kept in
    // memory. Null at any other time, or where the platform gives no access.
    std::unique_ptr<ISWFIterator> OpenWrittenCopy() const;
    // Called by OnTag with every piece of the body it copies, in order, as
    // it came from the input at position and before it is written: for a
    // subclass that must know what was copied without reading it again. The
    // default does nothing.
    virtual void OnBodyCopied(qint64 position, const char *data, qint64 count);

private:
    std::unique_ptr<CSaveFileSource> m_output;
    std::unique_ptr<CMemSource> m_actionBuffer;
    // A failure of the output's writing, reported through OnError.
    bool WriteFailed();

    QString m_replaceNote;
    QString m_outputPath;
    bool m_syncFolder = false;
    int m_replacedFile = -1;
};

} // namespace SWFParse
