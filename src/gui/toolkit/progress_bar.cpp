// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/progress_bar.h"

#include "text.h"
#include "toolkit/appearance.h"
#include "toolkit/translate.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace vc::toolkit {

namespace {
constexpr int kPhases = 120; // frames for one sweep of the moving block
constexpr int kFrameMs = 16; // about 60 frames a second
constexpr double kBlockShare = 0.3;
constexpr int kHeight = 8;
constexpr int kTextGap = 8; // between the track and the percentage
} // namespace

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent) {
    setOrientation(Qt::Horizontal);
    setRange(0, kSteps);
    setValue(0);
    setTextVisible(false);
    timer_.setInterval(kFrameMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        phase_ = (phase_ + 1) % kPhases;
        update();
    });
}

void ProgressBar::configure_mode(Mode mode) {
    mode_ = mode;
    update();
}

QString ProgressBar::text() const {
    // TRANSLATORS: on the progress bar while the conversion is paused
    const QString paused = paused_ ? Q_("Paused") : QString();
    if (!isTextVisible() || mode_ == Mode::Indeterminate)
        return paused;
    // Rounded down: 100% only once the work is whole.
    const QString percent = QString::number(value() * 100 / kSteps) + '%';
    if (paused_)
        return percent + QString::fromUtf8(" \u00b7 ") + paused;
    if (!time_left_)
        return percent;
    return percent + QString::fromUtf8(" \u00b7 ") +
           QString::fromStdString(i18n::format(
               // TRANSLATORS: the time until the conversion ends, as 1:05 or 1:02:03
               _("{time} left"), {{"time", text::clock_text(*time_left_)}}));
}

void ProgressBar::set_time_left(std::optional<double> seconds) {
    if (seconds && !std::isfinite(*seconds))
        seconds.reset();
    time_left_ = seconds;
    update();
}

void ProgressBar::set_paused(bool paused) {
    paused_ = paused;
    update();
}

void ProgressBar::set(double fraction) {
    if (std::isnan(fraction))
        fraction = 0;
    setValue(int(std::lround(std::clamp(fraction, 0.0, 1.0) * kSteps)));
    update();
}

double ProgressBar::get() const {
    return double(value()) / kSteps;
}

void ProgressBar::start() {
    phase_ = 0;
    timer_.start();
}

void ProgressBar::stop() {
    timer_.stop();
    update();
}

// Room for the tallest and the widest text, so showing it moves nothing else.
int ProgressBar::text_width() const {
    return fontMetrics().horizontalAdvance("100%") + kTextGap;
}

QSize ProgressBar::sizeHint() const {
    return {200, std::max(kHeight, fontMetrics().height())};
}
QSize ProgressBar::minimumSizeHint() const {
    return {20 + text_width(), std::max(kHeight, fontMetrics().height())};
}

void ProgressBar::paintEvent(QPaintEvent*) {
    const Theme& theme = Appearance::current_theme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QString label = text();
    const int text_room = std::max(text_width(), fontMetrics().horizontalAdvance(label) + kTextGap);
    const int track_width = label.isEmpty() ? width() : std::max(0, width() - text_room);
    const QRectF track(0, (height() - kHeight) / 2.0, track_width, kHeight);
    const qreal radius = kHeight / 2.0;
    if (!label.isEmpty()) {
        p.setPen(theme.color("text"));
        p.drawText(QRect(track_width, 0, width() - track_width, height()),
                   Qt::AlignRight | Qt::AlignVCenter, label);
        p.setPen(Qt::NoPen);
    }
    p.setBrush(theme.color("bar_track"));
    p.drawRoundedRect(track, radius, radius);

    QRectF fill = track;
    if (mode_ == Mode::Indeterminate && timer_.isActive()) {
        // The block enters at the left and leaves at the right.
        const qreal block = track.width() * kBlockShare;
        const qreal x = -block + (track.width() + block) * phase_ / kPhases;
        fill = QRectF(x, track.top(), block, track.height()).intersected(track);
    } else {
        fill.setWidth(track.width() * get());
    }
    if (fill.width() <= 0)
        return;
    p.setClipRect(fill);
    p.setBrush(theme.color("bar_fill"));
    p.drawRoundedRect(track, radius, radius);
}

} // namespace vc::toolkit
