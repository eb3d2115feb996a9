// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

// Puts the file from in the place of the file to in one step, as another
// program replaces a file that is open elsewhere: rename(2) on Unix,
// ReplaceFileW on Windows (whose rename refuses a file that exists and is
// open). False when it could not.
bool renameOver(const QString &from, const QString &to);
