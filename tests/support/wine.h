// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Whether this Windows program runs under Wine, which differs from Windows
// in a few file-system details; the rows that meet them skip there only,
// naming the difference. False elsewhere.
bool runningUnderWine();
