// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/packer.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QWidget>
#include <algorithm>

namespace vc::toolkit {

Packer::Packer(QWidget* container) : layout_(new QVBoxLayout(container)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    layout_->addStretch(1); // the spare space, between the two groups
}

namespace {

class GrowToContents : public QObject {
public:
    GrowToContents(QWidget* container, QLayout* layout, int least)
        : QObject(container), container_(container), layout_(layout), least_(least) {
        container->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override {
        // Measured once the layout has taken the change in.
        if (event->type() == QEvent::LayoutRequest && !pending_) {
            pending_ = true;
            QMetaObject::invokeMethod(
                this, [this] { fit(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void fit() {
        pending_ = false;
        // A layout with no text that wraps has no height for a width: its
        // controls' least heights then tell.
        container_->setMinimumHeight(
            std::max({least_, layout_->totalHeightForWidth(container_->width()),
                      layout_->totalMinimumSize().height()}));
    }

    QWidget* container_;
    QPointer<QLayout> layout_;
    int least_;
    bool pending_ = false;
};

} // namespace

void Packer::grow_to_contents(int least_height) {
    new GrowToContents(layout_->parentWidget(), layout_, least_height);
}

void Packer::fill_spare(QWidget* widget) {
    delete layout_->takeAt(top_count_);
    layout_->insertWidget(top_count_, widget, 1);
}

void Packer::pack(QWidget* widget, Side side, Width width, Margins margins) {
    // Each control gets a strip of its own whose margins are the packing margins;
    // margins of neighbours add up, they never collapse.
    auto* strip = new QHBoxLayout;
    strip->setSpacing(0);
    strip->setContentsMargins(margins.horizontal, margins.above, margins.horizontal, margins.below);
    switch (width) {
    case Width::Fill:
        strip->addWidget(widget);
        break;
    case Width::Natural:
        strip->addWidget(widget, 0, Qt::AlignHCenter);
        break;
    case Width::AnchorLeft:
        strip->addWidget(widget, 0, Qt::AlignLeft);
        break;
    }
    if (side == Side::Top) {
        layout_->insertLayout(top_count_++, strip);
    } else {
        // Each new bottom control sits above the ones packed before it.
        layout_->insertLayout(top_count_ + 1, strip);
    }
}

} // namespace vc::toolkit

namespace vc::toolkit {

void Packer::insert_top(QLayout* strip, Margins margins) {
    strip->setContentsMargins(margins.horizontal, margins.above, margins.horizontal, margins.below);
    layout_->insertLayout(top_count_++, strip);
}

void Packer::pair(QWidget* anchor, QWidget* follower, int gap) {
    for (int i = 0; i < layout_->count(); ++i) {
        auto* strip = qobject_cast<QHBoxLayout*>(layout_->itemAt(i)->layout());
        if (!strip || strip->indexOf(anchor) < 0)
            continue;
        strip->setAlignment(anchor, Qt::Alignment());
        strip->insertStretch(0, 1);
        strip->addSpacing(gap);
        strip->addWidget(follower);
        strip->addStretch(1);
        return;
    }
}

void Packer::pack_columns(const std::vector<std::vector<QWidget*>>& columns, int gap,
                          Margins margins) {
    auto* strip = new QGridLayout;
    strip->setHorizontalSpacing(0);
    strip->setVerticalSpacing(gap);
    for (int c = 0; c < int(columns.size()); ++c) {
        strip->setColumnStretch(c, 1);
        for (int r = 0; r < int(columns[size_t(c)].size()); ++r)
            strip->addWidget(columns[size_t(c)][size_t(r)], r, c, Qt::AlignHCenter);
    }
    insert_top(strip, margins);
}

} // namespace vc::toolkit
