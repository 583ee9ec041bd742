// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/switch.h"

#include "toolkit/appearance.h"

#include <QPainter>
#include <QPainterPath>

namespace vc::toolkit {

namespace {
constexpr int kGap = 10;
constexpr int kFocusPad = 3; // room for the focus ring around the track
} // namespace

Switch::Switch(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Has Qt repaint on mouse enter and leave; the lighter hover colour in paintEvent() relies on
    // it.
    setAttribute(Qt::WA_Hover);
}

void Switch::set_compact(bool compact) {
    track_width_ = compact ? 28 : 40;
    track_height_ = compact ? 14 : 22;
    updateGeometry();
    update();
}

QSize Switch::sizeHint() const {
    const QFontMetrics fm = fontMetrics();
    const int words = text().isEmpty() ? 0 : kGap + fm.horizontalAdvance(text());
    return {kFocusPad + track_width_ + words + kFocusPad,
            std::max(track_height_ + 2 * kFocusPad, fm.height())};
}

QRectF Switch::track_rect() const {
    return {kFocusPad, (height() - track_height_) / 2.0, qreal(track_width_), qreal(track_height_)};
}

bool Switch::hitButton(const QPoint& pos) const {
    return rect().contains(pos);
}

void Switch::paintEvent(QPaintEvent*) {
    const Theme& theme = Appearance::current_theme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    const QRectF track = track_rect();
    QColor track_color = theme.color(isChecked() ? "switch_on" : "switch_off");
    if (underMouse() && isEnabled())
        track_color = track_color.lighter(112);
    if (!isEnabled())
        track_color.setAlphaF(0.45);

    if (hasFocus()) {
        p.setPen(QPen(theme.color("focus"), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(track.adjusted(-2.5, -2.5, 2.5, 2.5), track_height_ / 2.0 + 2.5,
                          track_height_ / 2.0 + 2.5);
    }
    // Off, the track's own colour is near the window's: its edge shows where it is.
    QColor edge = theme.color("entry_border");
    if (!isEnabled())
        edge.setAlphaF(0.45);
    // A little more than a pixel wide, so that the round ends keep its colour.
    constexpr qreal kEdge = 1.5;
    // The edge is the track filled, with its body filled over it: a stroke of
    // a round path is enough spans for Qt to fill it on its thread pool.
    p.setPen(Qt::NoPen);
    QRectF body = track;
    if (!isChecked()) {
        p.setBrush(edge);
        p.drawRoundedRect(track, track.height() / 2.0, track.height() / 2.0);
        body = track.adjusted(kEdge, kEdge, -kEdge, -kEdge);
        // Opaque, so that the edge shows only around it.
        const QColor under = theme.color("window");
        const qreal a = track_color.alphaF();
        track_color = QColor::fromRgbF(float(track_color.redF() * a + under.redF() * (1 - a)),
                                       float(track_color.greenF() * a + under.greenF() * (1 - a)),
                                       float(track_color.blueF() * a + under.blueF() * (1 - a)));
    }
    p.setBrush(track_color);
    p.drawRoundedRect(body, body.height() / 2.0, body.height() / 2.0);

    const qreal knob = track_height_ - 6;
    const qreal x = isChecked() ? track.right() - 3 - knob : track.left() + 3;
    p.setBrush(theme.color("switch_knob"));
    p.drawEllipse(QRectF(x, track.top() + 3, knob, knob));

    p.setPen(theme.color(isEnabled() ? "text" : "text_disabled"));
    const QRect text_rect(int(track.right()) + kGap, 0, width() - int(track.right()) - kGap,
                          height());
    p.drawText(text_rect, Qt::AlignVCenter | Qt::AlignLeft, text());
}

} // namespace vc::toolkit
