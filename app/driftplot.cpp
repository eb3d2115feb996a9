// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/driftplot.h"

#include <QLocale>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

constexpr int Margin = 4;

// The largest size of drift either curve reaches, in ms; at least a
// little, so that a flat curve is drawn on a scale rather than a point.
double largestDrift(const DriftReport &before, const DriftReport &after)
{
    double largest = 10;
    for (const DriftReport *drift : { &before, &after }) {
        for (const QPointF &point : drift->curve)
            largest = std::max(largest, std::abs(point.y()));
    }
    return largest;
}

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
                        "above the line ahead, below it behind; red before the repair, green after.")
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
    const QRectF area = QRectF(rect()).adjusted(Margin, Margin, -Margin, -Margin);
    painter.fillRect(rect(), palette().base());
    painter.setPen(palette().mid().color());
    painter.drawRect(area);

    const double seconds = std::max(lastSecond(m_before, m_after), 1e-3);
    const double scale = largestDrift(m_before, m_after);
    const auto at = [&](const QPointF &point) {
        return QPointF(area.left() + area.width() * point.x() / seconds,
                       area.center().y() - area.height() / 2 * point.y() / scale);
    };
    painter.setPen(QPen(palette().text().color(), 1, Qt::DotLine));
    painter.drawLine(at(QPointF(0, 0)), at(QPointF(seconds, 0)));

    const auto drawCurve = [&](const DriftReport &drift, const QColor &color) {
        if (drift.curve.isEmpty())
            return;
        QPainterPath path(at(QPointF(0, drift.curve.first().y())));
        for (const QPointF &point : drift.curve)
            path.lineTo(at(point));
        painter.setPen(QPen(color, 1.5));
        painter.drawPath(path);
    };
    drawCurve(m_before, QColor(200, 40, 40));
    drawCurve(m_after, QColor(30, 150, 60));

    // The scale: how much drift the top and bottom edges stand for, and
    // how long the recording is.
    const QLocale numbers(QLocale::English, QLocale::UnitedStates);
    painter.setPen(palette().text().color());
    const QRectF labels = area.adjusted(3, 1, -3, -1);
    const QString scaleText = numbers.toString(scale, 'f', 0) + QStringLiteral(" ms");
    painter.drawText(labels, Qt::AlignLeft | Qt::AlignTop, QStringLiteral("+") + scaleText);
    painter.drawText(labels, Qt::AlignLeft | Qt::AlignBottom, QStringLiteral("\u2212") + scaleText);
    painter.drawText(labels, Qt::AlignRight | Qt::AlignBottom,
                     numbers.toString(seconds, 'f', 1) + QStringLiteral(" s"));
}
