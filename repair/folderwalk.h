// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

// Turns a dropped or named path into the SWF files it stands for, in the
// order a user expects to see them listed.
//
// A path that is not a folder (a file, a FIFO or device, even a path that does
// not exist) stands for itself and is handed on as it is: the walk only asks
// the file system what a path is and never opens anything but folders and
// the temporary files below, so a FIFO cannot block it. Whether such a path is a recording is the analysis's
// question. A null path stands for nothing.
//
// A folder stands for the files matching "*.swf" (any letter case) beneath
// it. Its entries are visited in the folder's default order (by name, ignoring
// case, files and subfolders interleaved) and each subfolder is walked
// completely, depth first, before the next entry. Hidden entries (a leading
// '.') are left out. Inside a folder, besides regular files, a link to a FIFO,
// socket or device is listed too, but not such a node itself, nor a link that
// leads nowhere: the listing a folder has always given.
//
// Every real folder is walked at most once per walk, the first time the walk
// meets it: a second link to it (a link back to an ancestor, or two links to
// the same folder) adds nothing more, so the walk always ends and lists each
// file under one path only.
//
// The cost is linear in the number of entries, whatever the depth. Folders
// whose paths are longer than the system allows are still walked (opened
// relative to their parent); a file beneath them would have a path that no
// caller could open, so it is reported instead of handed on.
//
// A walk for a run that repairs (WalkOptions::removeLeftovers) also removes
// the temporary files that runs killed while saving into a listed folder
// left behind, once they are certainly dead
// (FileSafety::RemoveDeadTemporaryFile); a walk that only looks removes
// nothing.
//
// onFile receives each file path in native form.

struct WalkOptions
{
    // A backup, inside a walked folder, is a file NAME_bk.swf beside a listed
    // file NAME.swf (isBackupOf: letter case does not count, since a drive
    // that ignores it may list the backup of Talk.swf as talk_BK.SWF): the
    // name a repair gives its backup copy. Walks leave backups out, so that a second run does not treat the
    // copies as recordings of their own, unless this is set. A path named as
    // the walk's start always stands for itself, backup or not.
    bool includeBackups = false;
    // Remove the dead temporary files of earlier runs from the folders
    // listed: for a run that repairs, never for one that only looks.
    bool removeLeftovers = false;
};

// Something the walk met and could not hand on.
struct WalkProblem
{
    enum Kind {
        Unreadable, // a folder that cannot be opened or read, or an entry that cannot be looked at
        BadName,    // an entry whose name is not valid in the system's file-name encoding
        TooLong,    // a file (or the starting path) longer than the system's longest path
    };

    Kind kind = Unreadable;
    // Native path of what could not be handed on; when rawName is set, the
    // folder that holds the entry instead (a BadName entry's own path cannot
    // be written as text).
    QString path;
    // For an entry met inside a folder that could not be looked at, and for
    // every BadName: the entry's name as the file system holds it.
    QByteArray rawName;
    // Why, in the system's words (e.g. "Permission denied").
    QString reason;
};

struct WalkReport
{
    qsizetype skippedBackups = 0;
    // Folder links that led to a folder this walk had already walked.
    qsizetype repeatedFolders = 0;
    QList<WalkProblem> problems;
};

// The path a problem is about, fit to be shown: path, joined with rawName
// when that is set, in which each byte that is not valid text and each
// control character (a newline, say) is written as \xHH.
QString displayPath(const WalkProblem &problem);

// Walks path, handing each file to onFile in walk order; what was left out
// and why is added to report (which is not cleared first, so that several
// paths can share one report).
void walkPath(const QString &path, const WalkOptions &options,
              const std::function<void(const QString &filePath)> &onFile, WalkReport &report);

// The same walk with backups included and nothing reported: the listing
// callers without a report have always had.
void walkPath(const QString &path, const std::function<void(const QString &filePath)> &onFile);
