// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/dialogs.h"

#include "toolkit/appearance.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPainter>
#include <optional>

namespace vc::toolkit {

namespace {
// Held as a function-local static, built on first use, and returned by reference so that setting
// and clearing act on the same object. Empty means that the real dialogs are used.
std::optional<Dialogs::Hooks>& hooks() {
    static std::optional<Dialogs::Hooks> h;
    return h;
}
// A flat round badge in place of the platform's stock icons: "i" on the
// accent colour, "!" on red.
QPixmap badge(MessageBox::Kind kind) {
    const qreal ratio = qGuiApp->devicePixelRatio();
    const int size = 36;
    // The pixmap is sized in device pixels but painted in logical ones: at a ratio of 2 it holds
    // 72 x 72 pixels while the drawing below still works in 36 x 36.
    QPixmap pixmap(int(size * ratio), int(size * ratio));
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap starts with undefined contents, which would show in the corners around the
    // circle.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const bool error = kind == MessageBox::Kind::Error;
    p.setBrush(error ? QColor(0xd9, 0x3f, 0x3f) : Appearance::current_theme().color("button"));
    p.drawEllipse(QRectF(0, 0, size, size));
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(22);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, error ? "!" : "i");
    return pixmap;
}

} // namespace

void Dialogs::set_hooks(Hooks h) {
    hooks() = std::move(h);
}
void Dialogs::clear_hooks() {
    hooks().reset();
}

QStringList Dialogs::get_open_file_names(QWidget* parent, const OpenFiles& ask) {
    // Hooks may be set with only some members filled; an empty one falls through to the real
    // dialog.
    if (hooks() && hooks()->open_file_names)
        return hooks()->open_file_names(ask);
    // The filters' names alone: a list of every extension is no name.
    return QFileDialog::getOpenFileNames(parent, QString(), ask.start_dir, ask.filters.join(";;"),
                                         nullptr, QFileDialog::HideNameFilterDetails);
}

QString Dialogs::get_existing_directory(QWidget* parent, const QString& start_dir) {
    if (hooks() && hooks()->existing_directory)
        return hooks()->existing_directory(start_dir);
    return QFileDialog::getExistingDirectory(parent, QString(), start_dir);
}

void Dialogs::show_message(QWidget* parent, const MessageBox& box,
                           std::function<void()> on_closed) {
    // Calling an empty std::function throws, so a missing callback becomes one that does nothing,
    // for the hook and the real box alike.
    if (!on_closed)
        on_closed = [] {};
    if (hooks() && hooks()->message) {
        // The hook receives the callback and decides when to run it; no box is made.
        hooks()->message(box, std::move(on_closed));
        return;
    }
    auto* dialog =
        new QMessageBox(QMessageBox::NoIcon, box.title, box.text, QMessageBox::Ok, parent);
    dialog->setIconPixmap(badge(box.kind));
    // The box frees itself once closed, so nothing here has to keep the pointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    // The finished signal covers every way of closing the box, Escape as well as OK, and the
    // result code is ignored.
    QObject::connect(dialog, &QMessageBox::finished, dialog,
                     [on_closed = std::move(on_closed)](int) { on_closed(); });
    dialog->show();
}

} // namespace vc::toolkit
