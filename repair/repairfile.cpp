// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/repairfile.h"

#include "repair/fixswfsound.h"
#include "repair/readmp3datafromswf.h"

#include "swfparse/ioerror.h"

FixOutcome fixFile(const QString &path, const FixOptions &options)
{
    CFixSWFSound fix;
    fix.m_onBytes = options.onBytes;
    fix.FixFile(path, options.backup, options.mode, options.askOverwrite);
    FixOutcome outcome = fix.Outcome();
    // An analysis looks at a file's start only; the drift needs all of it.
    const bool wanted
            = outcome.result == Fixed || (outcome.result == NotFixed && options.driftScan == DriftScan::Measure);
    if (options.mode == FixMode::Analyse && options.driftScan != DriftScan::Skip && wanted)
        outcome.drift = measureDrift(path);
    return outcome;
}

DriftReport measureDrift(const QString &path)
{
    CReadMP3DataFromSWF scan;
    scan.m_bFullScan = true;
    try {
        if (!scan.OpenAndParse(path, SWFParse::Compressed::Inflate, SWFParse::Loading::FromDisk))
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
