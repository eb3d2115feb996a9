// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

class QApplication;

// Everything the program does once the application object exists: sets the
// icon, shows the window and runs the event loop until the window closes
// (close button or Escape), or SIGTERM or SIGHUP ends it once the run in hand
// is over (see QuitSignals). Returns the loop's result, the exit code: 143
// and 129 for those signals.
//
// main keeps only what must come first (registering zlib with the SWF
// library) and the application object; the tests run this same function.
// Every command-line argument the toolkit leaves is a file or folder to list.
int runSonarell(QApplication &application);
