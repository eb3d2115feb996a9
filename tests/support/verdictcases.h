// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "repair/fixresult.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Recordings and what the per-file procedure makes of them, stated once for
// every test that runs files to their verdicts (the procedure itself, the
// command line): both must agree on every row.
struct VerdictCase
{
    const char *row;
    // File name, relative to a test's folder; may hold a subfolder.
    QString name;
    QByteArray swf;
    FixResult analysed;
    FixResult repaired;
};

QList<VerdictCase> verdictCases();
