// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An option menu bound to a TextVariable and limited to a fixed list of values:
// choosing an entry sets the variable, and the menu follows the variable. An
// entry may show a label other than its value (a key the code keeps in English).

#include <QComboBox>
#include <QStringList>

namespace vc::toolkit {

class TextVariable;

// A drop-down that shows its chevron, which the theme's style sheet leaves to
// the widget to draw.
class MenuBox : public QComboBox {
    Q_OBJECT
public:
    explicit MenuBox(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class OptionMenu : public MenuBox {
    Q_OBJECT
public:
    OptionMenu(const QStringList& values, TextVariable* variable, QWidget* parent = nullptr);
    // Shows labels[i] for values[i]; the variable holds the values.
    OptionMenu(const QStringList& values, const QStringList& labels, TextVariable* variable,
               QWidget* parent = nullptr);

    TextVariable* variable() const { return variable_; }

private:
    TextVariable* variable_;
};

} // namespace vc::toolkit
