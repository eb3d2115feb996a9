// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/repairfile.h"

#include "repair/fixswfsound.h"
#include "repair/readmp3datafromswf.h"

#include "swfparse/ioerror.h"

FixOutcome fixFile(const QString &path, const FixOptions &options)
{
    CFixSWFSound fix;
    fix.m_onBytes = options.onBytes;
    // The drift needs the whole file, and one reading of it serves the
    // verdict as well: a compressed file is then inflated once.
    fix.m_bMeasureDrift = options.mode == FixMode::Analyse && options.driftScan == DriftScan::Measure;
    fix.m_bSkipReplaceCheck = options.refusal == Refusal::Skip;
    fix.FixFile(path, options.backup, options.mode, options.askOverwrite);
    FixOutcome outcome = fix.Outcome();
    // Only the files that need no repair: the others are read whole by their
    // repair, which measures them on its way.
    if (options.mode == FixMode::Analyse && options.driftScan == DriftScan::BeforeNoRepair && outcome.result == Fixed)
        outcome.drift = measureDrift(path);
    return outcome;
}

FixOutcome judgeRepair(const QString &path)
{
    CFixSWFSound fix;
    fix.m_bJudgeOnly = true;
    fix.FixFile(path, Backup::None, FixMode::Repair);
    return fix.Outcome();
}

DriftReport measureDrift(const QString &path)
{
    CReadMP3DataFromSWF scan;
    scan.m_bFullScan = true;
    try {
        if (!scan.OpenAndParse(path, SWFParse::Compressed::Inflate, SWFParse::Loading::FromDisk,
                               SWFParse::StreamCheck::WhileParsing))
            return DriftReport();
    } catch (const SWFParse::CIOError &) {
        // A file that cannot be read to its end has no drift to tell.
        return DriftReport();
    }
    return scan.Drift();
}

FixResult repairFile(const QString &path, Backup backup, const OverwriteQuestion &askOverwrite)
{
    return fixFile(path, { FixMode::Repair, backup, askOverwrite, {} }).result;
}

FixResult analyseFile(const QString &path)
{
    return fixFile(path, { FixMode::Analyse, Backup::Create, {}, {} }).result;
}
