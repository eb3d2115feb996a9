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
//   TextWithDrift: the text line and a third tab-separated field that says
//               how far the sound drifts from the picture, where that was
//               measured ("drift max +2,400 ms at 2,460.3 s, end +2,380 ms",
//               and "; after max 0 ms, end 0 ms" for a repaired file);
//               for a file that needs repair and that the repair would
//               refuse, a further field "repair would be refused: REASON".
//   JsonLines:  one compact JSON object per line (JSON Lines), with the keys
//               "code" (the result code, 0 to 8), "path", "status",
//               "repaired" (true when this run rewrote the file, false for
//               everything else, a file repaired earlier included), for
//               codes 7 and 8 "reason", for code 4 "reason" when the repair
//               would refuse the file, for a file whose drift was measured
//               "drift_ms": {"max", "at_s", "end"} (milliseconds to 0.1 ms,
//               seconds to 0.01 s, positive
//               when the sound runs ahead, and the seconds into the recording
//               where the largest is reached), and for a file this run
//               repaired "verified" (its copy passed the check before it
//               replaced the file) and "drift_after_ms" in the same form;
//               each line is a whole document, so a reader can act on it
//               while the run goes on.
enum class ReportFormat { Text, TextWithDrift, JsonLines };

// The line for a file's final outcome, without the line end.
QString reportLine(const QString &path, const FixOutcome &outcome, ReportFormat format);
