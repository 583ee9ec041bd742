// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An observable text value: labels and option menus bound to it follow every change.

#include <QObject>
#include <QString>
#include <QStringList>

class QLabel;

namespace vc::toolkit {

class TextVariable : public QObject {
    Q_OBJECT
public:
    explicit TextVariable(const QString& value, QObject* parent = nullptr);

    QString get() const { return value_; }
    // Refused (false) for a value outside the allowed ones, when those are set.
    bool set(const QString& value);

    // Limits the variable to these values; the current one must be among them.
    void restrict_to(const QStringList& values);
    const QStringList& allowed_values() const { return allowed_; }

    // The label shows the value from now on.
    void show_in(QLabel* label);

signals:
    void changed(const QString& value);

private:
    QString value_;
    QStringList allowed_;
};

} // namespace vc::toolkit
