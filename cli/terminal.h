// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Whether a person may be watching: progress lines and questions are only
// worth writing to a terminal, and a script reading a pipe must never get
// them.
bool standardInputIsTerminal();
bool standardErrorIsTerminal();
