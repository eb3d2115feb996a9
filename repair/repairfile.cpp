// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/repairfile.h"

#include "repair/fixswfsound.h"

FixOutcome fixFile(const QString &path, const FixOptions &options)
{
    CFixSWFSound fix;
    fix.m_onBytes = options.onBytes;
    fix.FixFile(path, options.backup, options.mode, options.askOverwrite);
    return fix.Outcome();
}

FixResult repairFile(const QString &path, Backup backup, const OverwriteQuestion &askOverwrite)
{
    return fixFile(path, { FixMode::Repair, backup, askOverwrite, {} }).result;
}

FixResult analyseFile(const QString &path)
{
    return fixFile(path, { FixMode::Analyse, Backup::Create, {}, {} }).result;
}
