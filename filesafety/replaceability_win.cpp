// SPDX-License-Identifier: GPL-3.0-or-later

// The Windows half of replaceability.h: how the folder spells a name, and
// what stops a replacement there.

#include "filesafety/replaceability.h"

#include "filesafety/replacementfile.h"
#include "filesafety/windescriptor.h"
#include "filesafety/windowserror.h"
#include "filesafety/winpath.h"

#include <QFileInfo>

#include <windows.h>

namespace FileSafety {

QString StoredPath(const QString &path)
{
    // Windows folders ignore letter case (NTFS can be told otherwise per
    // folder, and then this finds the very name): the search answers with
    // the name as the folder holds it.
    const QString name = QFileInfo(path).fileName();
    if (name.isEmpty() || name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?')))
        return path;
    WIN32_FIND_DATAW found;
    HANDLE search
            = ::FindFirstFileExW(WidePath(path).c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return path;
    ::FindClose(search);
    const QString stored = QString::fromWCharArray(found.cFileName);
    if (stored == name || stored.compare(name, Qt::CaseInsensitive) != 0)
        return path;
    return path.left(path.size() - name.size()) + stored;
}

QString WhyNotReplaceableAt(const QString &target, int current)
{
    const std::wstring wide = WidePath(target);
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    if (current >= 0) {
        BY_HANDLE_FILE_INFORMATION information;
        if (::GetFileInformationByHandle(HandleOfDescriptor(current), &information))
            attributes = information.dwFileAttributes;
    } else {
        attributes = ::GetFileAttributesW(wide.c_str());
    }
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return LastWindowsError();
    // The read-only attribute is Windows' write protection: Explorer and
    // "del" respect it, and so does a repair, though a rename alone would
    // get round it by replacing the file.
    if (attributes & FILE_ATTRIBUTE_READONLY)
        return QStringLiteral("the file is read-only (its read-only attribute is set)");

    // A program that holds the file open without sharing it (a player, an
    // editor) makes the final rename fail; asking now leaves no backup
    // behind for a repair that cannot happen. Opening for writing and
    // deleting, sharing everything, is refused in exactly that case, and
    // when this user may not change the file.
    HANDLE probe = ::CreateFileW(wide.c_str(), GENERIC_WRITE | DELETE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_ACCESS_DENIED)
            return QStringLiteral("this user may not change the file (its permissions deny it)");
        return WindowsError(code);
    }
    ::CloseHandle(probe);

    // Whether a new file can be made beside it and given the file's
    // permissions: the folder's own permissions answer that only by trying.
    CReplacementFile trial;
    trial.LeaveLeftovers();
    if (!trial.Open(target, current))
        return trial.ErrorString();
    trial.Discard();
    return QString();
}

} // namespace FileSafety
