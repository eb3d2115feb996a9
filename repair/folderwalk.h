#pragma once

#include <QString>

#include <functional>

// Turns a dropped or named path into the SWF files it stands for, in the
// order a user expects to see them listed.
//
// A file (or anything that is not a folder, even a path that does not exist)
// stands for itself. A folder stands for every file matching "*.swf" (any
// letter case) beneath it: its entries are visited in the folder's default
// order (by name, ignoring case, files and subfolders interleaved) and each
// subfolder is walked completely, depth first, before the next entry.
// A folder link that leads back to a folder being walked above it is not
// entered again, so the walk always ends. A null path stands for nothing.
//
// onFile receives each file path in native form.
void walkPath(const QString &path, const std::function<void(const QString &filePath)> &onFile);
