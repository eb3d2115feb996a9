// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

class QApplication;

// Everything the program does once the application object exists: sets the
// icon, shows the window and runs the event loop until the window closes
// (close button or Escape). Returns the loop's result, the exit code.
//
// main keeps only what must come first (registering zlib with the SWF
// library) and the application object; the tests run this same function.
// Every command-line argument the toolkit leaves is a file or folder to list.
int runSonarell(QApplication &application);
