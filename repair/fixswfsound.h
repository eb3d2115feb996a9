// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "repair/fixoptions.h"
#include "repair/readmp3datafromswf.h"
#include "repair/tagdigest.h"

#include "swfparse/injectinswf.h"

#include "filesafety/filelock.h"
#include "filesafety/syncgroup.h"

#include <memory>
#include <optional>
#include <vector>

namespace FileSafety {
class CReplacementFile;
} // namespace FileSafety

// The repair of one recording's stream sound, and the per-file procedure that
// decides whether to do it.
//
// As a rewriter it copies the file tag by tag and changes three things:
// every SoundStreamBlock of the input is dropped; in front of every ShowFrame
// after the first SoundStreamHead2 a new block is written holding exactly the
// MP3 frames of that SWF frame's span of time; and in front of every recorder
// tag an empty marker tag is written, which tells later runs that the file is
// repaired.
//
// The MP3 frames come from m_readMP3, the analysis of the same file in
// repair mode, which joined the MP3 data of all input blocks; they are taken
// strictly forwards, whole frame by whole frame. For an uncompressed file
// read from the disk the analysis and the rewrite run in one pass, the
// analysis a little ahead (RepairBesideScan); otherwise the rewrite follows
// the whole analysis. Either way the copy holds the same bytes.
//
// One object serves one FixFile call.
class CFixSWFSound : public SWFParse::CInjectInSWF
{
public:
    CFixSWFSound();
    ~CFixSWFSound() override;

    // Judges the file at path and, in repair mode when the file needs it,
    // makes the backup (Backup::Create) and rewrites the file in place. An
    // existing backup is replaced only when askOverwrite says so. Never throws
    // for a damaged or unreadable file: read and write failures become
    // results, and the file is replaced only by a complete rewrite. A repair
    // that would leave out sound the file carries (lostSoundReason), and one
    // of a file this user may not replace (FileSafety::WhyNotReplaceable:
    // write protection, chattr flags, sticky folders, an owner that could
    // not be kept), is refused before a backup is made.
    // Outcome() then tells what was done and why a failure failed.
    FixResult FixFile(const QString &path, Backup backup, FixMode mode, const OverwriteQuestion &askOverwrite = {});
    const FixOutcome &Outcome() const { return m_outcome; }

    // FixFile in two stages, for a batch that brings the files of many
    // repairs to the disk together. Prepare does all of FixFile's work up
    // to the point where the backup (when asked for) and the repaired copy
    // are written, complete and checked, each under a temporary name; then
    // IsPending() is true, the file is still locked, and nothing the user
    // sees has changed. CommitTogether then puts them in place. When
    // IsPending() is false after Prepare, Outcome() is final.
    FixResult Prepare(const QString &path, Backup backup, FixMode mode, const OverwriteQuestion &askOverwrite = {});
    bool IsPending() const { return m_bPending; }
    // Finishes the pending repairs of group, in its order, the way one
    // repair alone is finished: every file written (backups and copies) is
    // synced, side by side (SyncTogether); then the backups take their
    // names; then each folder that received a backup is synced, once; then
    // each original, still the file that was read, is replaced by its copy.
    // A failed sync fails every repair of the group and replaces nothing.
    // Every Outcome() is final afterwards and every lock released.
    static void CommitTogether(const std::vector<CFixSWFSound *> &group,
                               const FileSafety::SyncFunction &sync = FileSafety::SyncFunction());
    // Throws a pending repair away: the file and its backup stay as they
    // were, and the outcome says that nothing was done.
    void DiscardPending();
    // Leaves out the check of the repaired copy, and the digest of the tags
    // the rewrite takes for it: for measuring what the check costs. A repair
    // for a user always checks.
    void SkipCopyCheck() { m_bSkipCopyCheck = true; }

    bool OnTag(quint16 code, quint32 length) override;
    // While the rewrite runs beside the scan: first steps the scan on past
    // the tag after this one, so that the scan's reader has read both.
    bool ParseTag(bool &isEnd) override;
    // Refuses to finish a rewrite that would drop every MP3 frame the file
    // carried (a frame rate of 0, or no ShowFrame after the stream head):
    // writing it would silently destroy the sound.
    bool OnEndParse() override;
    // Refuses a copy that does not check out against the scan of the
    // original (CRepairCheck); then closes the file the sound was read from.
    bool OnCopyWritten() override;
    // Refuses to replace a file that another program changed or replaced
    // since it was read (its size, modification time or identity differ).
    bool OnBeforeReplace() override;
    // Digests the original's bytes of the tag being copied as they pass
    // through the rewrite, which reads them anyway.
    void OnBodyCopied(qint64 position, const char *data, qint64 count) override;

    CReadMP3DataFromSWF m_readMP3;
    // A SoundStreamHead2 has been passed: every ShowFrame from here on gets a
    // new block.
    bool m_bStreamStarted = false;
    // MP3 frames written into new blocks so far.
    qint64 m_nFramesWritten = 0;
    // A repair (FixMode::Repair) that only judges: it reads the file whole
    // and refuses it for the reasons a repair would before its backup (in
    // the repair's own words), but locks, copies and changes nothing; a file
    // the repair would go ahead with gives NotFixed.
    bool m_bJudgeOnly = false;
    // An analysis (FixMode::Analyse) that reads the whole file, for the
    // verdict a look at its start gives and for its drift (Outcome().drift)
    // in one reading. For a file that needs repair that reading also tells
    // what the repair would refuse it for (FixOutcome::refusal).
    bool m_bMeasureDrift = false;
    // An analysis that does not ask whether this user may replace the file
    // (FixOptions::refusal): its refusal then tells only what the sound
    // itself would be refused for.
    bool m_bSkipReplaceCheck = false;
    // The path given to Prepare is spelled as its folder holds the name
    // (a folder listing said so): a repair then takes it as it is, without
    // asking the folder for the stored spelling of a name. That look costs
    // a search of the folder, under its lock, for every file of a folder.
    bool m_bNameAsStored = false;
    // Told of the rewrite's progress (FixOptions::onBytes); may be empty.
    std::function<void(qint64 done, qint64 total)> m_onBytes;

private:
    FixResult Judge(const QString &path, Backup backup, FixMode mode, const OverwriteQuestion &askOverwrite);
    // The scan and the rewrite in one pass over an uncompressed file. Once
    // the scan has seen the file's first frames and found them in need of a
    // repair, and nothing known about the file stops one, the backup is made
    // and the rewrite starts, one tag behind the scan, taking the bytes the
    // scan's reader (scanFile) has just read; the scan then goes on as the
    // rewrite asks. The rewrite is written before the whole scan is known:
    // Judge throws it away unless the scan agrees to the end. False when
    // the pass was not started (the scan then goes on alone).
    bool RepairBesideScan(const QString &path, Backup backup, const OverwriteQuestion &askOverwrite,
                          SWFParse::CFileSource &scanFile);
    // What would stop the repair before its backup is made, known without
    // the whole scan (the lock, the replacement, a backup that would expose
    // a linked file, a file swapped under its name): its result and reason.
    struct Obstacle
    {
        FixResult result;
        QString reason;
    };
    std::optional<Obstacle> ObstacleBeforeBackup(const QString &path, Backup backup) const;
    // No obstacle, and no backup already there to ask about: the rewrite may
    // start beside the scan.
    bool NothingStopsRepair(const QString &path, Backup backup) const;
    // One step of the scan; false once it has ended. A read that fails ends
    // it, its words kept in m_scanError.
    bool StepScan();
    // While the rewrite runs beside the scan: steps the scan on until
    // arrived() or its end, and abandons the rewrite if the scan failed.
    template <typename Arrived> void ScanUntil(const Arrived &arrived);
    // The rewrite beside the scan cut its blocks by the timing of the one
    // stream head the file has, or of heads alike: the timing a rewrite
    // after the whole scan uses.
    bool TimingHeld() const;
    // Throws away what the rewrite beside the scan left: its copy and the
    // backup made for it, neither of which took its name.
    void DropBesideRewrite();
    // The rewrite could not be prepared, for saveError: its backup is kept
    // only when the file changed meanwhile.
    FixResult RewriteFailed(const QString &saveError);
    // Sets up a rewrite of the file lock holds.
    void StartRewrite(const FileSafety::FileLock &lock);
    // Makes the backup, waiting under its temporary name; Fixed when it was
    // made, else the result to end with.
    FixResult MakeBackup(const QString &path, const OverwriteQuestion &askOverwrite);
    // PrepareFrom, its failure described.
    bool Rewrite(std::unique_ptr<SWFParse::ISWFIterator> input, const QString &path, QString *saveError);
    // Why the sound the scan read cannot be repaired without loss (a scan
    // that did not reach the end, sound that is not MP3 frames, a copy too
    // long for an SWF header); empty when it can.
    QString RefusalOfSound(bool scanComplete, const QString &scanError);
    // Ends the call with a failure and the words that explain it.
    FixResult Fail(FixResult result, const QString &reason);
    // The same for a repair whose backup was made: the backup is kept.
    FixResult FailKeepingBackup(const QString &reason);
    void WriteBlockForFrame(qint64 frameNumber);
    // What OnTag writes for the current tag of the original.
    bool RewriteTag(quint16 code, quint32 length);
    void ReportBytes();

    // The stages of CommitTogether for this repair. PlaceBackup returns the
    // folder that must be synced before the copy replaces the file (empty
    // when none); after a failure the outcome is final and nothing pends.
    void FailPending(int error);
    QString PlaceBackup();
    void PlaceRepair(int folderError);
    void EndPending();

    FixOutcome m_outcome;
    // The folder the backup was renamed into, once it was.
    QString m_backupFolder;
    // The lock on the file being repaired, from before it is read for a
    // repair until its repaired copy has replaced it (or the repair ended).
    std::optional<FileSafety::FileLock> m_fileLock;
    // While the rewrite runs and its copy waits: the lock to check the file
    // against before it is replaced.
    const FileSafety::FileLock *m_lock = nullptr;
    // The backup, complete under its temporary name, while the repair pends.
    std::unique_ptr<FileSafety::CReplacementFile> m_pendingBackup;
    bool m_bPending = false;
    // The rewrite runs for FixFile, after a full scan: its copy is checked
    // against that scan, and against m_originalTags, before it replaces the
    // file.
    bool m_bCheckCopy = false;
    // Every tag of the original but the sound blocks, in order, as the
    // rewrite read it from the original: what the copy must hold besides its
    // new sound blocks and markers.
    TagDigest m_originalTags;
    // Where in the original the next body byte for m_originalTags lies
    // while a tag is digested; -1 otherwise.
    qint64 m_nDigestNext = -1;
    bool m_bSkipCopyCheck = false;
    // Where the output stood at the last report.
    qint64 m_nReportedBytes = 0;
    // The rewrite runs beside the scan (RepairBesideScan).
    bool m_bBeside = false;
    // Why the scan could not read the file; empty while it could.
    QString m_scanError;
    bool m_bScanFailed = false;
    // Where the rewrite takes its next MP3 frame from the stream: the scan
    // appends to it meanwhile.
    qint64 m_nStreamAt = 0;
    // The block timing the rewrite used: MP3 frames per SWF frame and
    // samples per MP3 frame, once a block was written; and whether another
    // was used for a later block.
    bool m_bTimingUsed = false;
    bool m_bTimingMixed = false;
    double m_dFramesPerSWFFrameUsed = 0.0;
    qint32 m_nSamplesPerFrameUsed = 0;
    // The copy the rewrite beside the scan wrote was cut by a timing the
    // whole scan does not confirm: the rewrite runs again after it.
    bool m_bRewriteAgain = false;
    // Why the rewrite beside the scan failed.
    QString m_besideError;
    // The checks' test seam ran, for the pass beside the scan.
    bool m_bAfterChecksDone = false;
    // A backup tried for the pass beside the scan that could not be made:
    // the repair fails for it as it would have after the scan.
    struct EarlyBackup
    {
        bool declined = false;
        QString reason;
    };
    std::optional<EarlyBackup> m_earlyBackup;
};
