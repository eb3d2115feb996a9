#pragma once

#include <QString>
#include <QtGlobal>

// One listed file: its full path in native form, exactly as it was added, and
// the result code of its last analysis or repair.
struct FileEntry
{
    QString path;
    qint32 status = 0;
};
