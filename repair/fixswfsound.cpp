// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/fixswfsound.h"

#include "repair/blocktiming.h"
#include "repair/fileutils.h"
#include "repair/fixresult.h"
#include "repair/lostsound.h"
#include "repair/repaircheck.h"
#include "repair/soundtags.h"
#include "repair/verdict.h"

#include "filesafety/backupcopy.h"
#include "filesafety/filelock.h"
#include "filesafety/filestate.h"
#include "filesafety/foldersync.h"
#include "filesafety/openfile.h"
#include "filesafety/replaceability.h"
#include "filesafety/replacementfile.h"
#include "filesafety/systemerror.h"
#include "filesafety/testseam.h"

#include "swfparse/filesource.h"
#include "swfparse/ioerror.h"
#include "swfparse/littleendian.h"

#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace {

// Why the repaired copy could not be written, for the user: a bare "write
// error" leaves them guessing between a full disk, a quota and a failing
// drive.
QString describeWriteError(const SWFParse::CIOError &error)
{
    if (error.Reason().isEmpty())
        return QStringLiteral("the repaired copy could not be written (the system gave no reason)");
    return QStringLiteral("the repaired copy could not be written: ") + error.Reason();
}

// Why a file could not be read to its end, for the user: most often it was
// cut short, so that its tags run past its last byte.
QString describeReadError(const SWFParse::CIOError &error)
{
    if (error.ErrorKind() == SWFParse::CIOError::Kind::Write)
        return describeWriteError(error);
    QString where;
    if (error.Position() >= 0)
        where = QStringLiteral(" (byte %1").arg(error.Position())
                + (error.TagCode() >= 0 ? QStringLiteral(", tag %1)").arg(error.TagCode()) : QStringLiteral(")"));
    return QStringLiteral("the file ends before its End tag, or cannot be read") + where;
}

} // namespace

CFixSWFSound::CFixSWFSound() = default;

CFixSWFSound::~CFixSWFSound() = default;

FixResult CFixSWFSound::FixFile(const QString &path, Backup backup, FixMode mode, const OverwriteQuestion &askOverwrite)
{
    Prepare(path, backup, mode, askOverwrite);
    if (m_bPending)
        CommitTogether({ this });
    return m_outcome.result;
}

FixResult CFixSWFSound::Prepare(const QString &path, Backup backup, FixMode mode, const OverwriteQuestion &askOverwrite)
{
    m_outcome = FixOutcome();
    m_backupFolder.clear();
    m_outcome.result = Judge(path, backup, mode, askOverwrite);
    if (!m_bPending)
        EndPending();
    return m_outcome.result;
}

void CFixSWFSound::CommitTogether(const std::vector<CFixSWFSound *> &group, const FileSafety::SyncFunction &sync)
{
    std::vector<int> descriptors;
    for (const CFixSWFSound *fix : group) {
        if (!fix->m_bPending)
            continue;
        if (fix->m_pendingBackup)
            descriptors.push_back(fix->m_pendingBackup->WrittenDescriptor());
        descriptors.push_back(fix->PreparedDescriptor());
    }
    const int error = FileSafety::SyncTogether(descriptors, sync);
    QStringList folders;
    for (CFixSWFSound *fix : group) {
        if (!fix->m_bPending)
            continue;
        if (error != 0) {
            fix->FailPending(error);
            continue;
        }
        const QString folder = fix->PlaceBackup();
        if (!folder.isEmpty() && !folders.contains(folder))
            folders.append(folder);
    }
    // A backup's name must be on the disk before the file it protects is
    // replaced: a crash that kept the repair but lost that name would leave
    // the backup under its temporary name, for the next run to clear away.
    QHash<QString, int> folderErrors;
    for (const QString &folder : std::as_const(folders))
        folderErrors.insert(folder, FileSafety::SyncFolder(folder, sync));
    for (CFixSWFSound *fix : group) {
        if (fix->m_bPending)
            fix->PlaceRepair(fix->m_backupFolder.isEmpty() ? 0 : folderErrors.value(fix->m_backupFolder, 0));
    }
}

void CFixSWFSound::FailPending(int error)
{
    m_outcome.verified = false;
    m_outcome.driftAfter = DriftReport();
    if (m_pendingBackup) {
        m_pendingBackup->FailWith(error);
        m_outcome.reason = m_pendingBackup->ErrorString();
        m_outcome.result = BackupFailed;
        DiscardPrepared();
    } else {
        FailPrepared(error);
        m_outcome.reason = LastError();
        m_outcome.result = FixFailed;
    }
    EndPending();
}

QString CFixSWFSound::PlaceBackup()
{
    if (!m_pendingBackup)
        return QString();
    if (!m_pendingBackup->Replace()) {
        m_outcome.verified = false;
        m_outcome.driftAfter = DriftReport();
        m_outcome.reason = m_pendingBackup->ErrorString();
        m_outcome.result = BackupFailed;
        DiscardPrepared();
        EndPending();
        return QString();
    }
    m_pendingBackup.reset();
    return m_backupFolder;
}

void CFixSWFSound::PlaceRepair(int folderError)
{
    bool placed = false;
    if (folderError != 0)
        FailPrepared(folderError);
    else
        placed = CommitPrepared(true);
    if (placed) {
        m_outcome.result = Fixed;
        m_outcome.rewritten = true;
        m_outcome.note = ReplaceNote();
    } else {
        m_outcome.verified = false;
        m_outcome.driftAfter = DriftReport();
        m_outcome.result = FixFailed;
        m_outcome.reason = LastError();
    }
    EndPending();
}

void CFixSWFSound::DiscardPending()
{
    if (!m_bPending)
        return;
    DiscardPrepared();
    m_outcome = FixOutcome();
    EndPending();
}

void CFixSWFSound::EndPending()
{
    m_bPending = false;
    m_pendingBackup.reset();
    m_lock = nullptr;
    SetReplacedFile(-1);
    m_bCheckCopy = false;
    m_fileLock.reset();
}

FixResult CFixSWFSound::Fail(FixResult result, const QString &reason)
{
    m_outcome.reason = reason;
    return result;
}

FixResult CFixSWFSound::Judge(const QString &givenPath, Backup backup, FixMode mode,
                              const OverwriteQuestion &askOverwrite)
{
    if (pathSuffix(givenPath).toLower() != QLatin1String("swf"))
        return NotSWF;
    // The file under the name its folder holds, from the first open to the
    // rename: a drive that ignores letter case must not get the spelling
    // given, nor see one file under two spellings at once. A name a listing
    // of its folder showed as spelled is that spelling (m_bNameAsStored).
    const QString path = mode == FixMode::Repair && !m_bNameAsStored ? FileSafety::StoredPath(givenPath) : givenPath;

    const bool repair = mode == FixMode::Repair;
    // Held from before the file is read for a repair until the repaired copy
    // has replaced it, so that no other run backs up or rewrites it meanwhile.
    // The file is opened once, by the lock (or, for an analysis, here): the
    // scan, the checks and the backup all read that one open file, so a path
    // pointed elsewhere meanwhile lends none of them its bytes.
    std::optional<FileSafety::FileLock> &lock = m_fileLock;
    const bool fullScan = repair || m_bMeasureDrift;
    // A full scan reads the whole file anyway: a compressed one is checked
    // as it is read, which inflates it once rather than twice.
    const SWFParse::StreamCheck streamCheck
            = fullScan ? SWFParse::StreamCheck::WhileParsing : SWFParse::StreamCheck::BeforeParse;
    if (repair && !m_bJudgeOnly) {
        lock.emplace(path);
        if (lock->state() == FileSafety::FileLock::State::InUse)
            return Fail(FixFailed, lock->errorString());
        // Reading a FIFO would wait for a writer that may never come.
        if (lock->state() == FileSafety::FileLock::State::NotAFile)
            return NotCapturonVideo;
    }
    int opened = -1;
    int openError = 0;
    // Why the open failed in the system's own words, taken at once (on
    // Windows they name a program holding the file, which errno cannot).
    QString openFailure;
    if (lock) {
        opened = lock->descriptor();
        openError = lock->openError();
        openFailure = lock->errorString();
    } else {
        opened = FileSafety::OpenForReading(path, FileSafety::Links::Follow);
        openError = opened < 0 ? errno : 0;
        if (opened < 0)
            openFailure = FileSafety::OpenFailure(openError);
        // A FIFO, device or folder named like a recording is none.
        FileSafety::FileState status;
        if (opened >= 0 && (!FileSafety::StateOfOpenFile(opened, &status) || !status.regular)) {
            FileSafety::CloseDescriptor(opened);
            return NotCapturonVideo;
        }
    }
    // A file that could not be opened is an error with the system's reason,
    // not a verdict on its contents: descriptors that ran out, or a folder
    // the user may not read, say nothing about what the file holds. Only a
    // file that is no longer there keeps the verdict it has always had.
    if (opened < 0) {
        if (openError == ENOENT || openError == ENOTDIR)
            return NotCapturonVideo;
        m_outcome.unreadable = true;
        return Fail(FixFailed, QStringLiteral("the file could not be opened: ") + openFailure);
    }
    std::unique_ptr<SWFParse::CFileSource> file
            = lock ? SWFParse::CFileSource::ReaderOfDescriptor(opened) : SWFParse::CFileSource::ReaderTaking(opened);
    if (!file)
        return Fail(FixFailed, QStringLiteral("the file cannot be read: ") + FileSafety::SystemError(errno));

    m_readMP3.m_bFullScan = fullScan;
    m_readMP3.m_bDigestSound = repair && !m_bJudgeOnly && !m_bSkipCopyCheck;
    m_scanError.clear();
    m_bScanFailed = false;
    m_bBeside = false;
    m_bRewriteAgain = false;
    m_bAfterChecksDone = false;
    m_earlyBackup.reset();
    m_besideError.clear();
    // The scan's reader, which the rewrite beside it follows.
    SWFParse::CFileSource &scanFile = *file;
    bool started = false;
    try {
        started = m_readMP3.StartParse(std::move(file), path, SWFParse::Compressed::Inflate,
                                       SWFParse::Loading::FromDisk, streamCheck);
    } catch (const SWFParse::CIOError &error) {
        m_bScanFailed = true;
        m_scanError = describeReadError(error);
    }
    // A compressed file is inflated as it is scanned: a rewrite beside the
    // scan would inflate it a second time at once, so it is rewritten once
    // the scan has ended, its inflation shared.
    const bool beside = started && repair && !m_bJudgeOnly && !m_readMP3.WasCompressedInput();
    if (beside) {
        while (!m_readMP3.FirstFramesTaken() && StepScan()) { }
    }
    const bool besidePrepared = beside && RepairBesideScan(path, backup, askOverwrite, scanFile);
    while (started && StepScan()) { }
    // A damaged file is judged by what was recorded before the damage.
    const bool scanComplete = !m_bScanFailed && m_readMP3.ParseProgress() == SWFParse::CParseSWF::Progress::Succeeded;
    const QString scanError = m_bScanFailed ? m_scanError : m_readMP3.LastError();

    QString changed;
    // A pass that failed because another program changed the file while it
    // was read says so, and keeps the backup made of the file as it was.
    if (m_bBeside && !(scanComplete && besidePrepared) && !lock->StillSame(&changed)) {
        DiscardPrepared();
        m_outcome.verified = false;
        m_outcome.driftAfter = DriftReport();
        return FailKeepingBackup(changed);
    }
    // Whatever the whole file tells but the rewrite beside the scan went
    // ahead with leaves nothing of it behind.
    auto dropBeside = qScopeGuard([this] { DropBesideRewrite(); });

    // A compressed file whose stream turns out damaged is judged as one that
    // cannot be opened: by nothing it seemed to hold.
    const bool damaged = m_readMP3.InputFoundDamaged();
    const FixResult verdict = verdictFor(damaged          ? AnalysisRecord()
                                                 : repair ? m_readMP3.Record()
                                                          : m_readMP3.FirstFramesRecord());
    if (scanComplete && (repair || (verdict == Fixed || verdict == NotFixed)))
        m_outcome.drift = m_readMP3.Drift();
    if (verdict != NotFixed)
        return verdict;
    if (!repair) {
        // What the repair would refuse, in its own words; what only the whole
        // file tells is known when it was read whole.
        m_outcome.refusal = fullScan ? RefusalOfSound(scanComplete, scanError) : QString();
        if (m_outcome.refusal.isEmpty() && !m_bSkipReplaceCheck)
            m_outcome.refusal = FileSafety::WhyNotReplaceable(path);
        return verdict;
    }
    if (const QString refused = RefusalOfSound(scanComplete, scanError); !refused.isEmpty())
        return Fail(FixFailed, refused);

    if (m_bJudgeOnly) {
        const QString obstacle = FileSafety::WhyNotReplaceable(path);
        return obstacle.isEmpty() ? NotFixed : Fail(FixFailed, obstacle);
    }

    if (m_bBeside) {
        dropBeside.dismiss();
        // The copy is complete, or failed as a rewrite after the scan
        // would have; the file the sound was read from must not stay open
        // while it is replaced.
        if (!m_bRewriteAgain && TimingHeld()) {
            m_readMP3.m_mp3Stream.ReleaseFile();
            m_readMP3.TakeInput().reset();
            if (!besidePrepared)
                return RewriteFailed(m_besideError);
            m_bPending = true;
            return Fixed;
        }
        // Cut by a stream head the whole scan replaced: written again, by
        // the last head's timing, as a file with one head is.
        DiscardPrepared();
        m_outcome.verified = false;
        m_outcome.driftAfter = DriftReport();
        m_bBeside = false;
    } else {
        dropBeside.dismiss();
        if (const std::optional<Obstacle> obstacle = ObstacleBeforeBackup(path, backup))
            return Fail(obstacle->result, obstacle->reason);

        if (!m_bAfterChecksDone)
            FileSafety::AfterChecks(path);
        if (backup == Backup::Create) {
            const FixResult backedUp = MakeBackup(path, askOverwrite);
            if (backedUp != Fixed)
                return backedUp;
        }
    }

    // The rewrite reads the very file the scan read, through the same open
    // handle (or, after a rewrite beside the scan, which closed the scan's
    // reader, a new reader of it): a file put in its place meanwhile cannot
    // lend it its video or its sound.
    std::unique_ptr<SWFParse::ISWFIterator> input = m_readMP3.TakeInput();
    if (!input)
        input = SWFParse::CFileSource::ReaderOfDescriptor(lock->descriptor());
    if (!input || !input->Seek(0))
        return FailKeepingBackup(QStringLiteral("the file cannot be read again"));
    StartRewrite(*lock);
    QString saveError;
    if (!Rewrite(std::move(input), path, &saveError))
        return RewriteFailed(saveError);
    m_bPending = true;
    return Fixed;
}

void CFixSWFSound::StartRewrite(const FileSafety::FileLock &lock)
{
    // Kept until the repair is committed or ends (EndPending): the check
    // before the rename needs the lock.
    m_lock = &lock;
    // The copy takes the metadata of the file the lock holds, and is not
    // written for another put under its name.
    SetReplacedFile(lock.descriptor());
    m_bCheckCopy = !m_bSkipCopyCheck;
    m_originalTags = TagDigest();
    m_bStreamStarted = false;
    m_nFramesWritten = 0;
    m_nStreamAt = 0;
    m_bTimingUsed = false;
    m_bTimingMixed = false;
}

FixResult CFixSWFSound::MakeBackup(const QString &path, const OverwriteQuestion &askOverwrite)
{
    // A backup tried beside the scan that failed fails as it did then; the
    // question it may have asked is not asked again.
    if (m_earlyBackup) {
        const EarlyBackup early = *m_earlyBackup;
        m_earlyBackup.reset();
        m_outcome.backupKept = early.declined;
        return Fail(BackupFailed, early.reason);
    }
    // Copied from the locked file itself: whatever the path leads to by
    // now (another user may have made it a link to a file only this run
    // may read), the backup holds the bytes that were checked.
    // It waits, complete under its temporary name, for the repaired copy:
    // both are then brought to the disk together (CommitTogether).
    const QString backupName = backupPath(path);
    QString reason;
    const FileSafety::CopyResult copied
            = FileSafety::copyFile(m_fileLock->descriptor(), backupName, askOverwrite, &reason, &m_pendingBackup);
    if (copied != FileSafety::CopyMade) {
        m_outcome.backupKept = copied == FileSafety::CopyDeclined;
        return Fail(BackupFailed, reason);
    }
    m_backupFolder = QFileInfo(backupName).absolutePath();
    return Fixed;
}

bool CFixSWFSound::Rewrite(std::unique_ptr<SWFParse::ISWFIterator> input, const QString &path, QString *saveError)
{
    try {
        const bool prepared = PrepareFrom(std::move(input), path);
        *saveError = LastError();
        return prepared;
    } catch (const SWFParse::CIOError &error) {
        *saveError = error.ErrorKind() == SWFParse::CIOError::Kind::Write ? describeWriteError(error)
                                                                          : describeReadError(error);
    }
    return false;
}

FixResult CFixSWFSound::RewriteFailed(const QString &saveError)
{
    m_outcome.verified = false;
    m_outcome.driftAfter = DriftReport();
    // The rewrite reads the file again, its sound included; a read that
    // failed because another program cut the file short says so. The
    // backup made for a file another program changed is the only copy
    // of what it held: it stays.
    QString changed;
    if (!m_fileLock->StillSame(&changed))
        return FailKeepingBackup(changed);
    // The file is whole and as it was, so the backup this run made for
    // it protects nothing and goes, never having had its name: a failed
    // repair leaves no trace, and the next run does not find a backup it
    // must refuse to replace.
    m_pendingBackup.reset();
    return Fail(FixFailed, saveError);
}

std::optional<CFixSWFSound::Obstacle> CFixSWFSound::ObstacleBeforeBackup(const QString &path, Backup backup) const
{
    const FileSafety::FileLock &lock = *m_fileLock;
    if (lock.state() != FileSafety::FileLock::State::Locked)
        return Obstacle { FixFailed, QStringLiteral("cannot lock the file (%1)").arg(lock.errorString()) };
    // Whatever would stop the replacement and is known now (write
    // protection, an immutable file, a sticky folder, an owner the new file
    // could not keep) stops the repair before a backup is left behind. The
    // name is looked up once for the checks below: path is spelt as stored
    // already, so only a link leads to another name.
    const QString replaced = FileSafety::ReplacedPathOfStored(path);
    const QString obstacle = FileSafety::WhyNotReplaceableAt(replaced, lock.descriptor());
    if (!obstacle.isEmpty())
        return Obstacle { FixFailed, obstacle };
    // Only a link can expose its file's bytes in a backup beside it.
    if (backup == Backup::Create && replaced != path) {
        const QString exposed = FileSafety::WhyNoBackupBeside(path);
        if (!exposed.isEmpty())
            return Obstacle { BackupFailed, exposed };
    }
    // The sound was read from the file the lock holds, and the checks above
    // looked at the file the path names: both must be the one file. A file
    // swapped in before the lock took hold would be backed up and rewritten
    // with the sound of another.
    QString changed;
    if (!lock.StillSame(&changed))
        return Obstacle { FixFailed, changed };
    return std::nullopt;
}

bool CFixSWFSound::NothingStopsRepair(const QString &path, Backup backup) const
{
    if (ObstacleBeforeBackup(path, backup))
        return false;
    // A backup already there brings a question, which only a file the
    // whole scan found in need of repair may ask.
    const QFileInfo existing(backupPath(path));
    return backup != Backup::Create || !(existing.exists() || existing.isSymLink());
}

bool CFixSWFSound::RepairBesideScan(const QString &path, Backup backup, const OverwriteQuestion &askOverwrite,
                                    SWFParse::CFileSource &scanFile)
{
    if (m_readMP3.ParseProgress() != SWFParse::CParseSWF::Progress::Going
        || verdictFor(m_readMP3.FirstFramesRecord()) != NotFixed || !NothingStopsRepair(path, backup))
        return false;
    std::unique_ptr<SWFParse::CFileSource> input = SWFParse::CFileSource::ReaderOfDescriptor(m_fileLock->descriptor());
    if (!input)
        return false;
    FileSafety::AfterChecks(path);
    m_bAfterChecksDone = true;
    if (backup == Backup::Create && MakeBackup(path, askOverwrite) != Fixed) {
        m_earlyBackup = EarlyBackup { m_outcome.backupKept, m_outcome.reason };
        m_outcome.backupKept = false;
        m_outcome.reason.clear();
        return false;
    }
    scanFile.SetLeading(true);
    input->FollowReader(&scanFile);
    m_bBeside = true;
    StartRewrite(*m_fileLock);
    return Rewrite(std::move(input), path, &m_besideError);
}

bool CFixSWFSound::StepScan()
{
    try {
        return m_readMP3.ParseStep() == SWFParse::CParseSWF::Progress::Going;
    } catch (const SWFParse::CIOError &error) {
        // A damaged file is judged by what was recorded before the damage.
        m_bScanFailed = true;
        m_scanError = describeReadError(error);
    }
    return false;
}

template <typename Arrived> void CFixSWFSound::ScanUntil(const Arrived &arrived)
{
    if (!m_bBeside)
        return;
    while (!arrived() && StepScan()) { }
    // Judge tells why; the rewrite stops here.
    if (m_bScanFailed || m_readMP3.ParseProgress() == SWFParse::CParseSWF::Progress::Failed)
        throw QStringLiteral("the scan of the file ended before its End tag");
}

bool CFixSWFSound::ParseTag(bool &isEnd)
{
    // The scan handles this tag and the next before the rewrite reads this
    // one: its reader has then read this tag's body too, where it is small.
    ScanUntil([this] { return m_readMP3.TagsParsed() > TagsParsed(); });
    return CInjectInSWF::ParseTag(isEnd);
}

bool CFixSWFSound::TimingHeld() const
{
    return !m_bTimingMixed
            && (!m_bTimingUsed
                || (m_dFramesPerSWFFrameUsed == m_readMP3.m_dFramesPerSWFFrame
                    && m_nSamplesPerFrameUsed == m_readMP3.m_nSamplesPerFrame));
}

void CFixSWFSound::DropBesideRewrite()
{
    if (!m_bBeside)
        return;
    DiscardPrepared();
    m_pendingBackup.reset();
    m_backupFolder.clear();
    m_outcome.verified = false;
    m_outcome.driftAfter = DriftReport();
    m_bBeside = false;
}

QString CFixSWFSound::RefusalOfSound(bool scanComplete, const QString &scanError)
{
    // Without the whole MP3 stream the new blocks would lose sound.
    if (!scanComplete)
        return scanError.isEmpty() ? QStringLiteral("the file cannot be read to its end") : scanError;
    // Sound the new blocks could not carry would be lost without a trace;
    // known from the scan, so refused before a backup is made.
    QString lost;
    try {
        lost = lostSoundReason(m_readMP3);
    } catch (const SWFParse::CIOError &error) {
        lost = describeReadError(error);
    }
    if (!lost.isEmpty())
        return lost;
    // A copy too long for the header's 32-bit length is known from the scan
    // in all but the closest cases, which the rewrite itself refuses.
    const qint64 leastOutput = m_readMP3.m_nKeptTagBytes + 6; // and the marker
    if (leastOutput > SWFParse::MaxFileLength)
        return SWFParse::TooLongForSWF();
    return QString();
}

FixResult CFixSWFSound::FailKeepingBackup(const QString &reason)
{
    // A repair that fails after its backup was made keeps the backup, as
    // when the backup went first: the user may rely on it being there.
    if (m_pendingBackup) {
        if (m_pendingBackup->Finish())
            m_pendingBackup->Replace();
        m_pendingBackup.reset();
    }
    return Fail(FixFailed, reason);
}

bool CFixSWFSound::OnCopyWritten()
{
    // Beside the scan, the scan has ended with the rewrite's End tag, and
    // its reader, whose bytes the rewrite took, is done with: the check
    // reads the copy with buffers of its own. A copy cut by a timing the
    // whole scan does not confirm is not checked: it is written again.
    if (m_bBeside)
        m_readMP3.TakeInput().reset();
    if (m_bBeside && !TimingHeld()) {
        m_bRewriteAgain = true;
        return false;
    }
    // The copy is complete in its file: read back as it lies there, it must
    // be the original with exactly the new sound blocks and markers, or the
    // original stays. Where the platform keeps the copy out of reach, the
    // repair goes ahead unchecked, and says so by not being verified.
    std::unique_ptr<SWFParse::ISWFIterator> written = m_bCheckCopy ? OpenWrittenCopy() : nullptr;
    if (written) {
        CRepairCheck check(m_readMP3, m_originalTags);
        QString problem;
        try {
            problem = check.Check(std::move(written));
        } catch (const SWFParse::CIOError &error) {
            problem = QStringLiteral("it cannot be read back (%1)").arg(error.Describe());
        }
        if (!problem.isEmpty()) {
            if (!m_bBeside)
                m_readMP3.m_mp3Stream.ReleaseFile();
            return OnError(QStringLiteral("the repaired file did not check out: ") + problem);
        }
        m_outcome.verified = true;
        m_outcome.driftAfter = check.DriftAfter();
    }
    // Every block is written; the file the sound was read from must not stay
    // open while it is replaced. Beside the scan, what the whole file tells
    // is still to be judged from it (Judge closes it then).
    if (!m_bBeside)
        m_readMP3.m_mp3Stream.ReleaseFile();
    return true;
}

bool CFixSWFSound::OnBeforeReplace()
{
    // The last moment before the repaired copy takes the file's place: a
    // file replaced, truncated or appended to since it was read keeps what it
    // now holds.
    QString changed;
    if (m_lock && !m_lock->StillSame(&changed))
        return OnError(changed);
    return true;
}

void CFixSWFSound::ReportBytes()
{
    // Every 256 KiB: often enough for a bar to move smoothly through a large
    // recording, seldom enough to cost nothing beside the writes.
    constexpr qint64 ReportStep = 256 * 1024;
    const qint64 written = Output().Tell();
    if (written - m_nReportedBytes < ReportStep)
        return;
    m_nReportedBytes = written;
    // The header's length is the uncompressed file's, as the output is.
    m_onBytes(written, std::max<qint64>(written, Header().fileLength));
}

bool CFixSWFSound::OnTag(quint16 code, quint32 length)
{
    // Every tag of the original but its sound blocks goes into the digest,
    // whatever the rewrite makes of it: its body as the copy reads it from
    // the original, or else read here.
    const bool digest = m_bCheckCopy && code != TagSoundStreamBlock;
    const qint64 body = Input().Tell();
    if (digest) {
        m_originalTags.BeginTag(code, length);
        m_nDigestNext = body;
    }
    const bool goOn = RewriteTag(code, length);
    m_nDigestNext = -1;
    const qint64 added = m_originalTags.BodyAdded();
    if (digest && goOn && added < qint64(length))
        m_originalTags.AddBodyFrom(Input(), body + added, qint64(length) - added);
    return goOn;
}

bool CFixSWFSound::RewriteTag(quint16 code, quint32 length)
{
    if (m_onBytes)
        ReportBytes();
    switch (code) {
    case TagRecorderInfo:
        Output().WriteTagHeader(TagSoundFixedMarker, 0);
        break;
    case TagSoundStreamBlock:
        return true;
    case TagSoundStreamHead2:
        m_bStreamStarted = true;
        break;
    case SWFParse::TagShowFrame:
        if (m_bStreamStarted)
            WriteBlockForFrame(GetFrame());
        break;
    default:
        break;
    }
    return CInjectInSWF::OnTag(code, length);
}

void CFixSWFSound::OnBodyCopied(qint64 position, const char *data, qint64 count)
{
    // Only the body's bytes in their order count; a copy that read anything
    // else leaves the rest of the digest to the original itself.
    if (position != m_nDigestNext)
        return;
    m_originalTags.AddBody(data, count);
    m_nDigestNext += count;
}

void CFixSWFSound::WriteBlockForFrame(qint64 frameNumber)
{
    const qint32 samplesPerFrame = m_readMP3.m_nSamplesPerFrame;
    const double framesPerSWFFrame = m_readMP3.m_dFramesPerSWFFrame;
    const BlockTiming timing = blockTimingForFrame(frameNumber, framesPerSWFFrame, samplesPerFrame);
    if (!m_bTimingUsed) {
        m_bTimingUsed = true;
        m_dFramesPerSWFFrameUsed = framesPerSWFFrame;
        m_nSamplesPerFrameUsed = samplesPerFrame;
    } else if (framesPerSWFFrame != m_dFramesPerSWFFrameUsed || samplesPerFrame != m_nSamplesPerFrameUsed) {
        m_bTimingMixed = true;
    }
    // Beside the rewrite the scan reads on until the stream holds every
    // frame this block asks for, or no more frames can come.
    const qint64 framesWanted = m_nFramesWritten + timing.frameCount;
    ScanUntil([this, framesWanted] { return m_readMP3.m_bMP3CutEnded || m_readMP3.m_nMP3FramesCut >= framesWanted; });

    // The header carries the total length and SampleCount the number of
    // frames, so both are written once the frames are in: each frame is
    // measured and copied in one walk, while its bytes are at hand.
    SWFParse::ISWFIterator &out = Output();
    const qint64 headerAt = out.Tell();
    constexpr qint64 HeaderBytes = 6 + 2 + 2;
    char header[HeaderBytes] = {};
    // Always the long header form, even for small blocks.
    SWFParse::StoreUI16(header, quint16((TagSoundStreamBlock << 6) | 0x3F));
    SWFParse::StoreUI16(header + 8, quint16(timing.seekSamples & 0xFFFF));
    out.Write(header, HeaderBytes);

    // The block's frames mostly lie in the sound blocks the rewrite has just
    // passed, whose bytes its input still holds.
    CMP3Stream &stream = m_readMP3.m_mp3Stream;
    stream.ReadNearby(WholeInput());
    const auto forgetNearby = qScopeGuard([&stream] { stream.ReadNearby(nullptr); });
    stream.Seek(m_nStreamAt);
    const qint64 start = m_nStreamAt;
    qint64 frameCount = 0;
    for (; frameCount < timing.frameCount; ++frameCount) {
        const qint64 length = stream.FrameLengthHere();
        if (length == 0)
            break;
        const qint64 at = stream.Tell();
        stream.CopyTo(out, at, length);
        stream.Seek(at + length);
    }
    m_nStreamAt = stream.Tell();
    const qint64 mp3Bytes = m_nStreamAt - start;
    m_nFramesWritten += frameCount;

    SWFParse::StoreUI32(header + 2, quint32(mp3Bytes + 4));
    SWFParse::StoreUI16(header + 6, quint16((frameCount * samplesPerFrame) & 0xFFFF));
    out.WriteAt(headerAt, header, HeaderBytes);
}

bool CFixSWFSound::OnEndParse()
{
    // Nothing was taken from the stream, so the rewrite still stands at its
    // start.
    m_readMP3.m_mp3Stream.Seek(m_nStreamAt);
    if (m_nFramesWritten == 0 && !m_readMP3.m_mp3Stream.ReadFrame().isEmpty())
        return OnError(QStringLiteral("no frame of the file would get any of its sound"));
    return CInjectInSWF::OnEndParse();
}
