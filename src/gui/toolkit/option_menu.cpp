// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/option_menu.h"

#include "toolkit/appearance.h"
#include "toolkit/text_variable.h"

#include <QPainter>
#include <QPainterPath>

namespace vc::toolkit {

MenuBox::MenuBox(QWidget* parent) : QComboBox(parent) {
    setEditable(false);
    // Takes focus by Tab or click, but not from the mouse wheel turning over it.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

OptionMenu::OptionMenu(const QStringList& values, TextVariable* variable, QWidget* parent)
    : OptionMenu(values, values, variable, parent) {}

OptionMenu::OptionMenu(const QStringList& values, const QStringList& labels, TextVariable* variable,
                       QWidget* parent)
    : MenuBox(parent), variable_(variable) {
    // A label list shorter than the values is allowed: entries beyond its end show the value
    // itself. The item data is the value in either case.
    for (qsizetype i = 0; i < values.size(); ++i)
        addItem(i < labels.size() ? labels[i] : values[i], values[i]);
    variable_->restrict_to(values);
    // Done before the connections below, so this first selection is not written back to the
    // variable. A value not in the list gives -1, which selects nothing.
    setCurrentIndex(findData(variable_->get()));
    connect(this, &QComboBox::currentIndexChanged, variable_, [this](int index) {
        // An index of -1 means no selection and must not overwrite the variable with an empty
        // string.
        if (index >= 0)
            variable_->set(itemData(index).toString());
    });
    // The two connections do not chase each other: setting the index already current emits no
    // further change.
    connect(variable_, &TextVariable::changed, this,
            [this](const QString& value) { setCurrentIndex(findData(value)); });
}

void MenuBox::paintEvent(QPaintEvent* event) {
    // The base class paints first, so that the chevron lands on top.
    QComboBox::paintEvent(event);
    // A chevron in the drop-down area, in the theme's text colour.
    const Theme& theme = Appearance::current_theme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor color = theme.color(isEnabled() ? "menu_text" : "text_disabled");
    p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The chevron's middle, 15 pixels from the right edge. In a box of 140 x 28 it is (125, 15),
    // and the stroke runs from (121, 13) down to (125, 17) and up to (129, 13).
    const QPointF c(width() - 15.0, height() / 2.0 + 1.0);
    QPainterPath path;
    path.moveTo(c.x() - 4, c.y() - 2);
    path.lineTo(c.x(), c.y() + 2);
    path.lineTo(c.x() + 4, c.y() - 2);
    p.drawPath(path);
}

} // namespace vc::toolkit
