// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QEvent>
#include <QObject>
#include <QWidget>

namespace vc::toolkit {

// Keeps a button at the right of another, in its strip, so that the other
// stays centred where the layout put it.
class Beside : public QObject {
public:
    // The follower at the anchor's right, of its height; with on_left, at its
    // left and at its own height, centred on the anchor's.
    Beside(QWidget* anchor, QWidget* follower, bool on_left = false)
        : QObject(follower), follower_(follower), on_left_(on_left) {
        anchor->installEventFilter(this);
    }
    static constexpr int kGap = 10;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
            const QRect g = static_cast<QWidget*>(watched)->geometry();
            const int width = follower_->sizeHint().width();
            if (on_left_) {
                const int height = follower_->sizeHint().height();
                follower_->setGeometry(g.left() - kGap - width, g.top() + (g.height() - height) / 2,
                                       width, height);
            } else {
                follower_->setGeometry(g.right() + 1 + kGap, g.top(), width, g.height());
            }
        }
        return false;
    }

private:
    QWidget* follower_;
    bool on_left_;
};

} // namespace vc::toolkit
