#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// The names and contents of every file in a folder (hidden ones too), to
// compare a folder before and after: nothing changed, nothing left behind.
QMap<QString, QByteArray> snapshot(const QString &folder);
