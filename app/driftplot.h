// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "repair/drift.h"

#include <QColor>
#include <QWidget>

// A small plot of how far a recording's sound ran from its picture over the
// recording: the drift before the repair and, once repaired, after it,
// against a line at 0, with its scale, length and legend beside the trace.
// Drawn with QPainter; it shows nothing while neither was measured.
class DriftPlot : public QWidget
{
    Q_OBJECT

public:
    explicit DriftPlot(QWidget *parent = nullptr);

    void setDrift(const DriftReport &before, const DriftReport &after);
    const DriftReport &before() const { return m_before; }
    const DriftReport &after() const { return m_after; }

    QSize sizeHint() const override;
    // How many ms the plot spans either side of 0: the largest drift shown,
    // and never less than 100 ms.
    double rangeMs() const;

    static const QColor BeforeColour;
    static const QColor AfterColour;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DriftReport m_before;
    DriftReport m_after;
};
