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

// What a file-open dialog is opened with.
struct OpenFiles {
    QString start_dir;   // empty: the dialog's own choice
    QStringList filters; // "Videos (*.mp4 *.mov)", the first one chosen; none: every file
};

class Dialogs {
public:
    // The standard file-open dialog, where several files may be picked; empty
    // when cancelled.
    static QStringList get_open_file_names(QWidget* parent, const OpenFiles& ask = {});
    // The standard choose-directory dialog, opened in start_dir when given;
    // empty when cancelled.
    static QString get_existing_directory(QWidget* parent, const QString& start_dir = {});
    // Shows a modal box and returns at once; on_closed runs when the user has
    // closed it (never, when the parent goes away first).
    static void show_message(QWidget* parent, const MessageBox& box,
                             std::function<void()> on_closed = {});

    // Test seam: while set, these answer instead of the real dialogs.
    struct Hooks {
        std::function<QStringList(const OpenFiles&)> open_file_names;
        std::function<QString(const QString& start_dir)> existing_directory;
        std::function<void(const MessageBox&, std::function<void()> close)> message;
    };
    static void set_hooks(Hooks hooks);
    static void clear_hooks();
};

} // namespace vc::toolkit
