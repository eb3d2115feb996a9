// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

class QDialog;
class QWidget;

// What the user answered to "may this existing backup be replaced?". The
// "to All" answers stand for every further question of the same run.
enum class OverwriteAnswer { Yes, No, YesToAll, NoToAll };

// The window program's way of asking: a warning box naming the file alone,
// saying what the backup is and what each answer does, with Yes, No, Yes to
// All and No to All; Enter and Escape answer No. The box is
// modal to parent and brought to the front, so it never waits unseen behind
// the window or its progress dialog.
OverwriteAnswer askOverwriteWithMessageBox(QWidget *parent, const QString &existingPath);

// Shows dialog (a message box the caller made) modal to its parent, in
// front and active, and returns what it was closed with.
int execInFront(QDialog &box);
