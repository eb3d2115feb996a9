/*
 * Holds one process-wide overwrite question; until one is installed, AskOverwrite answers no.
 */
#include "repair/overwritequestion.h"

#include <utility>

namespace {
OverwriteQuestion &installedQuestion()
{
    static OverwriteQuestion question;
    return question;
}
}

OverwriteQuestion SetOverwriteQuestion(OverwriteQuestion question)
{
    // Hands back the previous question, so a caller can restore it.
    return std::exchange(installedQuestion(), std::move(question));
}

bool AskOverwrite(const QString &existingPath)
{
    const OverwriteQuestion &question = installedQuestion();
    return question && question(existingPath);
}
