// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/switch.h"

#include "toolkit/appearance.h"

#include <QPainter>
#include <QPainterPath>

namespace vc::toolkit {

namespace {
// Draws and sizes a two-state button as a knob in a rounded track with its text to the right.
// QAbstractButton keeps the on/off state; paintEvent() reads it afresh on each repaint, along with
// hover, focus and the enabled flag. sizeHint() and paintEvent() both work from these measures, so
// a change here alters the size asked for and the drawing together.
constexpr int kTrackWidth = 40;
constexpr int kTrackHeight = 22;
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

// Fixed width is 3 + 40 + 10 + 3 = 56 pixels plus the text; the height is at least 22 + 2 * 3 =
// 28.
QSize Switch::sizeHint() const {
    const QFontMetrics fm = fontMetrics();
    return {kFocusPad + kTrackWidth + kGap + fm.horizontalAdvance(text()) + kFocusPad,
            std::max(kTrackHeight + 2 * kFocusPad, fm.height())};
}

bool Switch::hitButton(const QPoint& pos) const {
    return rect().contains(pos);
}

void Switch::paintEvent(QPaintEvent*) {
    const Theme& theme = Appearance::current_theme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    const QRectF track(kFocusPad, (height() - kTrackHeight) / 2.0, kTrackWidth, kTrackHeight);
    QColor track_color = theme.color(isChecked() ? "switch_on" : "switch_off");
    if (underMouse() && isEnabled())
        track_color = track_color.lighter(112);
    if (!isEnabled())
        track_color.setAlphaF(0.45);

    if (hasFocus()) {
        p.setPen(QPen(theme.color("focus"), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(track.adjusted(-2.5, -2.5, 2.5, 2.5), kTrackHeight / 2.0 + 2.5,
                          kTrackHeight / 2.0 + 2.5);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(track_color);
    p.drawRoundedRect(track, kTrackHeight / 2.0, kTrackHeight / 2.0);

    // The knob is 22 - 6 = 16 pixels wide, 3 from the track's edge: x is 3 + 3 = 6 when off and 43
    // - 3 - 16 = 24 when on.
    const qreal knob = kTrackHeight - 6;
    const qreal x = isChecked() ? track.right() - 3 - knob : track.left() + 3;
    p.setBrush(theme.color("switch_knob"));
    p.drawEllipse(QRectF(x, track.top() + 3, knob, knob));

    p.setPen(theme.color(isEnabled() ? "text" : "text_disabled"));
    const QRect text_rect(int(track.right()) + kGap, 0, width() - int(track.right()) - kGap,
                          height());
    p.drawText(text_rect, Qt::AlignVCenter | Qt::AlignLeft, text());
}

} // namespace vc::toolkit
