// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/elided_label.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace vc::toolkit {

namespace {

// Qt's own label interface names the whole text; this one adds it as the
// description while the label shows it shortened.
class ElidedLabelAccessible : public QAccessibleWidget {
public:
    explicit ElidedLabelAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::StaticText) {}

    // A name or description set on the widget itself wins over the label's text; every other
    // request goes to Qt's own handling.
    QString text(QAccessible::Text t) const override {
        const auto* label = static_cast<const ElidedLabel*>(widget());
        if (t == QAccessible::Name && label->accessibleName().isEmpty())
            return label->text();
        if (t == QAccessible::Description && label->accessibleDescription().isEmpty() &&
            label->elided())
            return label->text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* accessible_for(const QString& key, QObject* object) {
    // The key is a class name with its namespace, so it is compared with the one in the
    // meta-object. Null leaves other objects to other factories.
    if (key == QLatin1String(ElidedLabel::staticMetaObject.className()) && object->isWidgetType())
        return new ElidedLabelAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent, Qt::TextElideMode mode)
    : QLabel(text, parent), mode_(mode) {
    // The static's initialiser runs once, with the first label made, so later labels do not
    // install the factory again.
    static const bool installed = (QAccessible::installFactory(accessible_for), true);
    (void)installed;
    // With Ignored, the layout disregards the width hint, so a long text cannot widen the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QString ElidedLabel::shown_text() const {
    // Worked out afresh from the present font, text and width, so there is no stored result to go
    // stale after a resize.
    return fontMetrics().elidedText(text(), mode_, contentsRect().width());
}

QSize ElidedLabel::sizeHint() const {
    // QLabel's own hint would measure the whole text.
    return minimumSizeHint();
}

QSize ElidedLabel::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    // Room for a lone ellipsis and one line of text, plus the margins.
    return {fontMetrics().horizontalAdvance(QStringLiteral("\u2026")) + m.left() + m.right(),
            fontMetrics().height() + m.top() + m.bottom()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Replaces QLabel's painting, which would draw the unshortened text; visualAlignment mirrors
    // left and right in right-to-left layouts.
    style()->drawItemText(&painter, contentsRect(),
                          QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), shown_text(), foregroundRole());
}

bool ElidedLabel::event(QEvent* event) {
    // A tooltip set by the caller takes precedence and is left to QLabel.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        if (elided())
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QLabel::event(event);
}

} // namespace vc::toolkit
