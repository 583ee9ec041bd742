// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The standard dialogs and message boxes, with a seam through which tests answer
// them. Everything here runs on the GUI thread.

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace vc::toolkit {

struct MessageBox {
    enum class Kind { Error, Information };
    Kind kind;
    QString title;
    QString text;
};

class Dialogs {
public:
    // The standard file-open dialog with its defaults, where several files
    // may be picked; empty when cancelled.
    static QStringList get_open_file_names(QWidget* parent);
    // The standard choose-directory dialog with its defaults; empty when cancelled.
    static QString get_existing_directory(QWidget* parent);
    // Shows a modal box and returns at once; on_closed runs when the user has
    // closed it (never, when the parent goes away first).
    static void show_message(QWidget* parent, const MessageBox& box,
                             std::function<void()> on_closed = {});

    // Test seam: while set, these answer instead of the real dialogs.
    struct Hooks {
        std::function<QStringList()> open_file_names;
        std::function<QString()> existing_directory;
        std::function<void(const MessageBox&, std::function<void()> close)> message;
    };
    static void set_hooks(Hooks hooks);
    static void clear_hooks();
};

} // namespace vc::toolkit
