// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/text_variable.h"

#include <QLabel>

namespace vc::toolkit {

// Holds one string, optionally limited to a list, and emits changed() only when set() really
// alters it, so setting an equal value notifies nobody.
TextVariable::TextVariable(const QString& value, QObject* parent)
    : QObject(parent), value_(value) {}

bool TextVariable::set(const QString& value) {
    if (!allowed_.isEmpty() && !allowed_.contains(value))
        return false;
    if (value != value_) {
        value_ = value;
        emit changed(value_);
    }
    return true;
}

void TextVariable::restrict_to(const QStringList& values) {
    allowed_ = values;
    // Going through set() tells listeners about the fallback to the first value; allowed_ must
    // already hold the new list.
    if (!allowed_.isEmpty() && !allowed_.contains(value_))
        set(allowed_.front());
}

void TextVariable::show_in(QLabel* label) {
    label->setText(value_);
    connect(this, &TextVariable::changed, label, &QLabel::setText);
}

} // namespace vc::toolkit
