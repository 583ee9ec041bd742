// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A horizontal progress bar with a determinate mode (a value from 0 to 1) and an
// indeterminate mode whose moving block runs between start() and stop(). At rest
// an indeterminate bar shows its value like a determinate one, so a stopped bar
// always reads as full or empty. With its text visible (setTextVisible) a
// determinate bar shows its percentage on its right; an indeterminate one shows
// no number. Painted in the theme's colours; a QProgressBar underneath, so
// assistive tools see a progress bar with its value.

#include <QProgressBar>
#include <QTimer>
#include <optional>

namespace vc::toolkit {

class ProgressBar : public QProgressBar {
    Q_OBJECT
public:
    enum class Mode { Determinate, Indeterminate };

    explicit ProgressBar(QWidget* parent = nullptr);

    void configure_mode(Mode mode);
    Mode mode() const { return mode_; }

    // The value, clamped to 0..1.
    void set(double fraction);
    double get() const;

    void start();
    void stop();
    bool is_animating() const { return timer_.isActive(); }

    // The whole percentage reached ("42%"), with the time left when one is
    // set ("42% · 0:12 left"), or empty while the text is hidden or the bar is
    // indeterminate. While paused "Paused" takes the time left's place, and
    // shows on an indeterminate or hidden-text bar too.
    QString text() const override;
    // Seconds still to go, or none while unknown.
    void set_time_left(std::optional<double> seconds);
    void set_paused(bool paused);
    bool paused() const { return paused_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int text_width() const;

    static constexpr int kSteps = 1000;
    Mode mode_ = Mode::Determinate;
    QTimer timer_;
    int phase_ = 0; // position of the moving block, 0..kPhases
    std::optional<double> time_left_;
    bool paused_ = false;
};

} // namespace vc::toolkit
