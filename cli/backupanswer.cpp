// SPDX-License-Identifier: GPL-3.0-or-later

#include "cli/backupanswer.h"

#include <QTextStream>

// Turns the chosen backup policy into a callable that answers per path, with a terminal prompt
// available as the interactive answer.
bool askOnTerminal(const QString &existingPath, QTextStream &input, QTextStream &prompt)
{
    prompt << QStringLiteral("The backup \"%1\" already exists. Overwrite it? [y/N] ").arg(existingPath);
    // The prompt has no line end, so it is flushed before readLine waits.
    prompt.flush();
    const QString reply = input.readLine().trimmed().toLower();
    return reply == QLatin1String("y") || reply == QLatin1String("yes");
}

OverwriteQuestion backupAnswer(ExistingBackup choice, const OverwriteQuestion &ask)
{
    switch (choice) {
    case ExistingBackup::Replace:
        return [](const QString &) { return true; };
    case ExistingBackup::Keep:
        break;
    case ExistingBackup::Ask:
        // An empty ask falls through to the refusing answer, so the caller still gets something it
        // can call.
        if (ask)
            return ask;
        break;
    }
    return [](const QString &) { return false; };
}
