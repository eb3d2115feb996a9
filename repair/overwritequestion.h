// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

#include <functional>

// The one question the repair may have to ask its user: may an existing
// backup copy be replaced? The repair never answers it itself and never shows
// anything: each front end passes its own way of answering in the options of
// a repair (a message box in the window, a prompt or a fixed answer on the
// command line, a scripted answer in tests), so the repair library needs no
// widgets, no display and no process-wide state.
//
// The function gets the path of the existing file and returns true to replace
// it. An empty function answers no, which keeps existing files.
using OverwriteQuestion = std::function<bool(const QString &existingPath)>;
