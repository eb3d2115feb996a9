// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "repair/fixoptions.h"

#include <QString>

// The line printed for each file, in one of two forms:
//
//   Text:       the status text, a tab, the path with escapedPath's escapes
//               ("Not fixed\t/videos/demo.swf"); the status texts hold no
//               tab and the escaped path no tab or line end, so `cut -f2`
//               gives one path per line.
//   JsonLines:  one compact JSON object per line (JSON Lines), with the keys
//               "code" (the result code, 0 to 8), "path", "status",
//               "repaired" (true when this run rewrote the file, false for
//               everything else, a file repaired earlier included) and, for
//               codes 7 and 8, "reason"; each line is a whole document, so a
//               reader can act on it while the run goes on.
enum class ReportFormat { Text, JsonLines };

// The line for a file's final outcome, without the line end.
QString reportLine(const QString &path, const FixOutcome &outcome, ReportFormat format);
