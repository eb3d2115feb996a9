// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "repair/overwritequestion.h"

#include <QStringList>

// Answers the repair's "may the existing backup be replaced?" question in
// place of the user, and remembers what was asked. Pass question() where the
// repair takes its question; this object must outlive the repair.
class ScriptedOverwrite
{
public:
    explicit ScriptedOverwrite(bool answer = false)
        : m_answer(answer)
    {
    }
    ScriptedOverwrite(const ScriptedOverwrite &) = delete;
    ScriptedOverwrite &operator=(const ScriptedOverwrite &) = delete;

    OverwriteQuestion question()
    {
        return [this](const QString &existing) {
            m_questions << existing;
            return m_answer;
        };
    }
    void setAnswer(bool answer) { m_answer = answer; }
    // The paths of the existing files asked about, in order.
    const QStringList &questions() const { return m_questions; }

private:
    bool m_answer;
    QStringList m_questions;
};
