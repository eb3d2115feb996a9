// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "filesafety/leftovers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStringList>

// Makes every temporary file of a save in folder look as long unwritten as
// a leftover must be before a repairing run removes it: what a killed run
// left a moment ago then stands for what it leaves for good.
inline QStringList makeLeftoversStale(const QString &folder)
{
    QStringList made;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        if (!FileSafety::IsTemporaryFileName(name))
            continue;
        QFile file(QDir(folder).filePath(name));
        if (file.open(QIODevice::ReadWrite)
            && file.setFileTime(QDateTime::currentDateTime().addSecs(-(FileSafety::StaleAfterSeconds + 600)),
                                QFileDevice::FileModificationTime))
            made << file.fileName();
    }
    return made;
}
