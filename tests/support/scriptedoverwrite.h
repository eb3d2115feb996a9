#pragma once

#include "repair/overwritequestion.h"

#include <QStringList>

// Answers the repair's "may the existing backup be replaced?" question in
// place of the user while it lives, and remembers what was asked.
class ScriptedOverwrite
{
public:
    explicit ScriptedOverwrite(bool answer = false)
        : m_answer(answer)
    {
        SetOverwriteQuestion([this](const QString &existing) {
            m_questions << existing;
            return m_answer;
        });
    }
    ~ScriptedOverwrite() { SetOverwriteQuestion(nullptr); }
    ScriptedOverwrite(const ScriptedOverwrite &) = delete;
    ScriptedOverwrite &operator=(const ScriptedOverwrite &) = delete;

    void setAnswer(bool answer) { m_answer = answer; }
    // The paths of the existing files asked about, in order.
    const QStringList &questions() const { return m_questions; }

private:
    bool m_answer;
    QStringList m_questions;
};
