#pragma once

#include <QString>

#include <functional>

// The one question the repair may have to ask its user: may an existing
// backup copy be replaced? The repair code only asks through this hook; each
// front end installs its own way of answering (a message box in the window,
// a prompt or a fixed answer on the command line, a scripted answer in tests),
// so the repair library needs no widgets and no display.
//
// The function gets the path of the existing file and returns true to replace
// it. Until one is installed every question is answered no, which keeps
// existing files.
using OverwriteQuestion = std::function<bool(const QString &existingPath)>;

// Installs question for the whole process and returns the one it replaces.
OverwriteQuestion SetOverwriteQuestion(OverwriteQuestion question);

// Asks the installed question.
bool AskOverwrite(const QString &existingPath);
