#include "repair/repairfile.h"

#include "repair/fixswfsound.h"

int repairFile(const QString &path, bool createBackup)
{
    CFixSWFSound fix;
    return fix.FixFile(path, createBackup, true);
}

int analyseFile(const QString &path)
{
    CFixSWFSound fix;
    return fix.FixFile(path, true, false);
}
