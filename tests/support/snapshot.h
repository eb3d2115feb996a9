// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// The paths (relative to folder) and contents of every file beneath a
// folder, hidden ones too, to compare a folder before and after: nothing
// changed, nothing left behind.
QMap<QString, QByteArray> snapshot(const QString &folder);
