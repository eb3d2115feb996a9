// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/driftplot.h"

#include <QLocale>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

constexpr int Margin = 4;
// The smallest range the plot spans either side of 0, in ms: a drift within
// an MP3 frame (26 ms) then shows as the flat line it is, not as a sawtooth
// scaled up to the plot's height.
constexpr double LeastRangeMs = 100;

double lastSecond(const DriftReport &before, const DriftReport &after)
{
    double last = 0;
    for (const DriftReport *drift : { &before, &after }) {
        if (!drift->curve.isEmpty())
            last = std::max(last, drift->curve.last().x());
    }
    return last;
}

} // namespace

// Told apart by colour-blind eyes and in a dark theme alike (orange and blue
// of the Okabe-Ito set), and by the line as well: dashed before, solid after.
const QColor DriftPlot::BeforeColour(230, 159, 0);
const QColor DriftPlot::AfterColour(86, 180, 233);

double DriftPlot::rangeMs() const
{
    double largest = LeastRangeMs;
    for (const DriftReport *drift : { &m_before, &m_after }) {
        for (const QPointF &point : drift->curve)
            largest = std::max(largest, std::abs(point.y()));
    }
    return largest;
}

DriftPlot::DriftPlot(QWidget *parent)
    : QWidget(parent)
{
    setVisible(false);
    setMinimumHeight(72);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void DriftPlot::setDrift(const DriftReport &before, const DriftReport &after)
{
    m_before = before;
    m_after = after;
    const bool any = !before.curve.isEmpty() || !after.curve.isEmpty();
    setVisible(any);
    setToolTip(any ? tr("How far the sound ran from the picture over the recording: "
                        "above the line ahead, below it behind; dashed before the repair, solid after.")
                   : QString());
    update();
}

QSize DriftPlot::sizeHint() const
{
    return QSize(300, 72);
}

void DriftPlot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), palette().base());
    const QFontMetrics metrics = fontMetrics();
    const QLocale numbers(QLocale::English, QLocale::UnitedStates);
    const double seconds = std::max(lastSecond(m_before, m_after), 1e-3);
    const double range = rangeMs();
    const QString rangeText = numbers.toString(range, 'f', 0) + QStringLiteral(" ms");

    // The labels stand beside and below the trace, never on it: the scale
    // in a column at the left, the legend and the length in a line under it.
    const int labelWidth = metrics.horizontalAdvance(QStringLiteral("\u2212") + rangeText) + 2 * Margin;
    const int lineHeight = metrics.height();
    const QRectF area(labelWidth, Margin, width() - labelWidth - Margin, height() - 2 * Margin - lineHeight);
    painter.setPen(palette().mid().color());
    painter.drawRect(area);

    const auto at = [&](const QPointF &point) {
        return QPointF(area.left() + area.width() * point.x() / seconds,
                       area.center().y() - area.height() / 2 * point.y() / range);
    };
    painter.setPen(QPen(palette().text().color(), 1, Qt::DotLine));
    painter.drawLine(at(QPointF(0, 0)), at(QPointF(seconds, 0)));

    const auto drawCurve = [&](const DriftReport &drift, const QPen &pen) {
        if (drift.curve.isEmpty())
            return;
        QPainterPath path(at(QPointF(0, drift.curve.first().y())));
        for (const QPointF &point : drift.curve)
            path.lineTo(at(point));
        painter.setPen(pen);
        painter.drawPath(path);
    };
    const QPen beforePen(BeforeColour, 1.5, Qt::DashLine);
    const QPen afterPen(AfterColour, 2);
    drawCurve(m_before, beforePen);
    drawCurve(m_after, afterPen);

    painter.setPen(palette().text().color());
    const QRectF scale(0, area.top(), labelWidth - Margin, area.height());
    painter.drawText(scale, Qt::AlignRight | Qt::AlignTop, QStringLiteral("+") + rangeText);
    painter.drawText(scale, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("0"));
    painter.drawText(scale, Qt::AlignRight | Qt::AlignBottom, QStringLiteral("\u2212") + rangeText);
    const QRectF under(area.left(), area.bottom() + Margin / 2, area.width(), lineHeight);
    painter.drawText(under, Qt::AlignRight | Qt::AlignVCenter,
                     numbers.toString(seconds, 'f', 1) + QStringLiteral(" s"));

    // The legend: a short stroke of each line, then its name.
    qreal x = under.left();
    const auto legend = [&](const QPen &pen, const QString &text) {
        const qreal y = under.center().y();
        painter.setPen(pen);
        painter.drawLine(QPointF(x, y), QPointF(x + 18, y));
        painter.setPen(palette().text().color());
        painter.drawText(QRectF(x + 22, under.top(), under.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         text);
        x += 22 + metrics.horizontalAdvance(text) + 12;
    };
    if (!m_before.curve.isEmpty())
        legend(beforePen, tr("before the repair"));
    if (!m_after.curve.isEmpty())
        legend(afterPen, tr("after it"));
    painter.drawText(QRectF(x, under.top(), under.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     tr("above the line: sound ahead"));
}
