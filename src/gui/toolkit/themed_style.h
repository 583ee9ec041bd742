// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Fusion, with the check box drawn in the theme's colours: Fusion draws its
// edge from the window's own colour, which on a dark window is barely seen.

#include <QProxyStyle>

namespace vc::toolkit {

class ThemedStyle : public QProxyStyle {
    Q_OBJECT
public:
    ThemedStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

} // namespace vc::toolkit
