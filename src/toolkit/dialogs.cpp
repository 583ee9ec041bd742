/*
 * Lets the user pick a file or folder and shows messages through Qt's own dialogs, unless a hook
 * set beforehand answers instead. Each call looks the hooks up anew, so setting or clearing them
 * acts from the next call on.
 */
#include "toolkit/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <optional>

namespace vc::toolkit {

namespace {
std::optional<Dialogs::Hooks>& hooks() {
    static std::optional<Dialogs::Hooks> h;
    return h;
}
} // namespace

void Dialogs::set_hooks(Hooks h) {
    hooks() = std::move(h);
}
void Dialogs::clear_hooks() {
    hooks().reset();
}

QString Dialogs::get_open_file_name(QWidget* parent) {
    // Hooks may be set in part: an empty one falls through to the real dialog.
    if (hooks() && hooks()->open_file_name)
        return hooks()->open_file_name();
    return QFileDialog::getOpenFileName(parent);
}

QString Dialogs::get_existing_directory(QWidget* parent) {
    if (hooks() && hooks()->existing_directory)
        return hooks()->existing_directory();
    return QFileDialog::getExistingDirectory(parent);
}

void Dialogs::show_message(QWidget* parent, const MessageBox& box,
                           std::function<void()> on_closed) {
    if (!on_closed)
        on_closed = [] {};
    if (hooks() && hooks()->message) {
        hooks()->message(box, std::move(on_closed));
        return;
    }
    auto icon =
        box.kind == MessageBox::Kind::Error ? QMessageBox::Critical : QMessageBox::Information;
    auto* dialog = new QMessageBox(icon, box.title, box.text, QMessageBox::Ok, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    QObject::connect(dialog, &QMessageBox::finished, dialog,
                     [on_closed = std::move(on_closed)](int) { on_closed(); });
    // Returns at once, unlike exec(): on_closed runs later, when the dialog finishes.
    dialog->show();
}

} // namespace vc::toolkit
