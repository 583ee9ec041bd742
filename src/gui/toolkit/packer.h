// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A packing layout: controls stacked from the top or from the bottom of the
// space that the earlier ones left, each in a strip of the full width, either
// filling it, at natural size centred, or at natural size on the left. Margins
// are in pixels: horizontal on both sides, vertical above and below. The space
// left over lies between the top group and the bottom group.

#include <QVBoxLayout>
#include <vector>

namespace vc::toolkit {

class Packer {
public:
    enum class Side { Top, Bottom };
    enum class Width { Fill, Natural, AnchorLeft };

    struct Margins {
        int horizontal = 0;
        int above = 0;
        int below = 0;
    };

    explicit Packer(QWidget* container);

    void pack(QWidget* widget, Side side, Width width, Margins margins);
    // Puts follower at the right of anchor, a control packed at natural size,
    // gap apart, and centres the two together in anchor's strip.
    void pair(QWidget* anchor, QWidget* follower, int gap);
    // Columns of equal width side by side at the top, each control at its
    // natural size centred in its column, the rows gap apart.
    void pack_columns(const std::vector<std::vector<QWidget*>>& columns, int gap, Margins margins);
    // Puts a widget in the spare space between the two groups, where it takes
    // all the height that the others leave.
    void fill_spare(QWidget* widget);
    // From now on the container grows taller whenever its controls need more
    // height than it has at its width (a text wrapping onto more lines, a row
    // shown), and gives the room back down to least_height once they need less.
    void grow_to_contents(int least_height);

private:
    void insert_top(QLayout* strip, Margins margins);

    QVBoxLayout* layout_;
    int top_count_ = 0;
};

} // namespace vc::toolkit
