// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A one-line label that shortens its text where it is painted, with "…" in
// the middle by default, so that a long path keeps its start and its name.
// text() stays whole; the tooltip and the accessible description have it
// whole too while it is shortened. It asks for no width: its strip decides.

#include <QLabel>

namespace vc::toolkit {

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr,
                         Qt::TextElideMode mode = Qt::ElideMiddle);

    // What is painted at the label's width.
    QString shown_text() const;
    bool elided() const { return shown_text() != text(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    Qt::TextElideMode mode_;
};

} // namespace vc::toolkit
