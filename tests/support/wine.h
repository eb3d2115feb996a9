// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Whether this Windows program runs under Wine, which differs from Windows
// in a few file-system details; the rows that meet them skip there only,
// naming the difference. False elsewhere.
bool runningUnderWine();

// What a window test's main returns once its tests have run. Under Wine a
// program whose window has read files does not come back from the
// application object's teardown (it waits there for ever, after every test
// has passed or failed), so there the program ends itself at once with the
// tests' status, its output flushed. Elsewhere it returns status.
int testsEnded(int status);
