#pragma once

#include "repair/fixresult.h"

#include <QString>

// The line printed for each file, in one of two forms:
//
//   Text:       the status text, a tab, the path
//               ("Not fixed\t/videos/demo.swf"); the status texts hold no
//               tab, so `cut -f2` gives the paths.
//   JsonLines:  one compact JSON object per line (JSON Lines), with the keys
//               "code" (the result code, 0 to 8), "path" and "status"; each
//               line is a whole document, so a reader can act on it while
//               the run goes on.
enum class ReportFormat { Text, JsonLines };

// The line for a file's final status, without the line end.
QString reportLine(const QString &path, FixResult result, ReportFormat format);
