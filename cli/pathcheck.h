// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

// Why path cannot be used as a PATH argument (it does not exist, or it
// cannot be read), in the system's words ("No such file or directory",
// "Permission denied"); an empty string when it can be read. The walk and
// the analysis would take such a path for a file that is not a recording;
// the command line reports it as the error it is instead.
QString unreadableReason(const QString &path);
