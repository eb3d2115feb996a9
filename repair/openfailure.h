// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

// Why the file at path cannot be opened for reading, in the system's words
// ("Permission denied"); empty when it can be opened, and when nothing is
// there any more. A file the analysis could not open is an error with this
// reason, not a verdict on its contents: a recording in a folder the user
// may not read is no less a recording. A file that vanished since it was
// listed keeps the verdict it has always had.
QString openFailureReason(const QString &path);
