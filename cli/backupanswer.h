// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "cli/options.h"

#include "repair/overwritequestion.h"

class QTextStream;

// How the command line answers the repair's question whether an existing
// backup may be replaced.

// Asks on prompt whether existingPath may be replaced and reads one line
// from input. Only "y" or "yes" (any letter case, spaces around ignored)
// replace it; anything else, an empty line or the end of input keeps it, as
// the "[y/N]" of the prompt promises.
bool askOnTerminal(const QString &existingPath, QTextStream &input, QTextStream &prompt);

// The answer for a whole run: --overwrite-backups always replaces,
// --keep-backups always keeps; without either, ask decides, or, when there is
// no one to ask (ask empty), the backup is kept, so an unattended run never
// waits for a reply and never loses an old backup.
OverwriteQuestion backupAnswer(ExistingBackup choice, const OverwriteQuestion &ask);
