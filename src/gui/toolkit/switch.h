// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A two-state switch: a painted track and knob with the text beside it. A
// checkable QAbstractButton, so keyboard (Space) and accessibility come with it.
// Its handler runs on clicked(), so turning it on from code runs no handler.

#include <QAbstractButton>

namespace vc::toolkit {

class Switch : public QAbstractButton {
    Q_OBJECT
public:
    explicit Switch(const QString& text, QWidget* parent = nullptr);

    // A smaller track, for a row with one line of text.
    void set_compact(bool compact);

    // 1 when on, 0 when off.
    int get() const { return isChecked() ? 1 : 0; }
    // Turns it on without running the handler.
    void select() { setChecked(true); }
    void deselect() { setChecked(false); }

    QSize sizeHint() const override;
    // Where the track is painted.
    QRectF track_rect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    int track_width_ = 40;
    int track_height_ = 22;
};

} // namespace vc::toolkit
