// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/themed_style.h"

#include "toolkit/appearance.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

namespace vc::toolkit {

// Leaves drawing to Fusion except for the check box indicator, which drawPrimitive() paints
// itself. The theme is looked up at each paint, so a changed theme shows at the next repaint.
// QProxyStyle takes ownership of the style created here.
ThemedStyle::ThemedStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

void ThemedStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                QPainter* painter, const QWidget* widget) const {
    if (element != PE_IndicatorCheckBox) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const Theme& theme = Appearance::current_theme();
    // A partly checked box is filled like a checked one; only the mark further down tells them
    // apart.
    const bool on = option->state & (State_On | State_NoChange);
    const bool enabled = option->state & State_Enabled;
    QColor edge = theme.color(on ? "button" : "entry_border");
    QColor fill = theme.color(on ? "button" : "entry");
    if (!on && enabled && (option->state & State_MouseOver))
        fill = theme.color("menu_hover");
    QColor mark = theme.color("button_text");
    // Fading comes after the colours are chosen, so it applies to edge, fill and mark in every
    // state.
    if (!enabled) {
        for (QColor* c : {&edge, &fill, &mark})
            c->setAlphaF(0.45);
    }
    // The painter belongs to the caller, which may go on drawing with it; pen, brush and
    // antialiasing are put back at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The edge on whole pixels, so that it is as strong as its colour.
    const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    painter->setPen(QPen(edge, 1));
    painter->setBrush(fill);
    painter->drawRoundedRect(box, 3, 3);
    if (on) {
        painter->setPen(QPen(mark, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        // For a 14 by 14 indicator, box is 13 by 13 and this area 7 by 7. The tick then starts
        // 3.85 down the left side, touches the bottom 2.66 across and ends in the top right
        // corner.
        const QRectF r = box.adjusted(3, 3, -3, -3);
        if (option->state & State_NoChange) {
            painter->drawLine(QPointF(r.left(), r.center().y()),
                              QPointF(r.right(), r.center().y()));
        } else {
            QPainterPath tick;
            tick.moveTo(r.left(), r.top() + r.height() * 0.55);
            tick.lineTo(r.left() + r.width() * 0.38, r.bottom());
            tick.lineTo(r.right(), r.top());
            painter->drawPath(tick);
        }
    }
    painter->restore();
}

} // namespace vc::toolkit
