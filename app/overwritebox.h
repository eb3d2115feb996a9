// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

// The window program's answer to "may this existing backup be replaced?": a
// warning box with Yes and No, naming the file alone. Escape answers No.
bool askOverwriteWithMessageBox(const QString &existingPath);
