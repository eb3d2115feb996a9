// SPDX-License-Identifier: GPL-3.0-or-later

// The part of CReplacementFile that does not depend on the system.

#include "filesafety/replacementfile.h"

#if defined(Q_OS_UNIX) || defined(Q_OS_WIN)

namespace FileSafety {

void CReplacementFile::Begin(const QString &target, bool mayReplace, const QString &metadataFrom, int metadataFd)
{
    Discard();
    m_errorString.clear();
    m_replaceNote.clear();
    m_target = target;
    m_mayReplace = mayReplace;
    m_metadataFrom = metadataFrom;
    m_metadataFd = metadataFd;
}

} // namespace FileSafety

#endif
