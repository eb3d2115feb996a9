// SPDX-License-Identifier: GPL-3.0-or-later

#include "support/snapshot.h"

#include "support/swfbuilder.h"

#include <QDir>
#include <QDirIterator>

// Walks folder recursively and maps each file's path relative to it to the bytes readFile()
// returns, which are empty for a file that cannot be opened.
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> files;
    const QDir base(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(base.relativeFilePath(path), readFile(path));
    }
    return files;
}
