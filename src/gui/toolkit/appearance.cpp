// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/appearance.h"

#include "console.h"
#include "i18n.h"
#include "paths.h"
#include "toolkit/themed_style.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QStyle>
#include <QWidget>
#include <optional>
#include <set>
#include <system_error>

namespace vc::toolkit {

namespace {

// All of this is touched on the GUI thread only.
struct State {
    Theme::Mode mode = Theme::Mode::Light;
    // What the application was last given; empty until the first apply, which therefore is not
    // taken for a repeat.
    std::optional<Theme> applied;
    // What current_theme() hands out by reference, so a reader sees the change as soon as another
    // theme is set.
    Theme current = Theme::built_in(Theme::Mode::Light);
    QStringList dirs_override;
    QStringList history;
    std::set<std::string> warned;
};

State& state() {
    // Made on first use, so it is ready whenever it is asked for, whatever the order in which
    // other static objects are built.
    static State s;
    return s;
}

// One warning per file and reason, however often the file is asked for.
void warn(const std::string& file, const std::string& reason) {
    // The set tells by its insert whether the pair is new; the line break keeps file and reason
    // apart in the key.
    if (!state().warned.insert(file + '\n' + reason).second)
        return;
    print_err(i18n::format(
        _("Warning: could not load colour theme '{file}': {reason}; using built-in colours."),
        {{"file", file}, {"reason", reason}}));
}

} // namespace

// Anything but "Dark" means light. A real change of mode goes back to the built-in theme, so a
// theme loaded from a file has to be set again afterwards.
void Appearance::set_appearance_mode(const QString& mode) {
    const Theme::Mode m = mode == "Dark" ? Theme::Mode::Dark : Theme::Mode::Light;
    // The same mode again keeps a loaded theme. Before anything is applied the call goes through
    // even for Light, the starting mode.
    if (state().applied && m == state().mode)
        return;
    state().mode = m;
    state().current = Theme::built_in(m);
    apply(state().current);
}

QString Appearance::appearance_mode() {
    return state().mode == Theme::Mode::Dark ? "Dark" : "Light";
}

QStringList Appearance::theme_dirs() {
    if (!state().dirs_override.isEmpty())
        return state().dirs_override;
    const QString app_dir = QCoreApplication::applicationDirPath();
    // Beside the program first, then the installed place: for a program in /usr/bin that is
    // /usr/share/video-converter/themes.
    return {app_dir, QDir::cleanPath(app_dir + "/../share/video-converter/themes")};
}

void Appearance::set_theme_dirs(const QStringList& dirs) {
    // An empty list brings the default folders back.
    state().dirs_override = dirs;
}

const QStringList& Appearance::load_history() {
    return state().history;
}

void Appearance::clear_load_history() {
    state().history.clear();
}

const Theme& Appearance::current_theme() {
    return state().current;
}

// A bare name is looked up in the theme folders; one with a slash is taken as a path. On failure
// the built-in theme of the current mode is applied and false returned, so a theme is in place
// either way.
bool Appearance::set_default_color_theme(const QString& file) {
    // The built-in theme and not the current one, so nothing of an earlier file carries over.
    const Theme base = Theme::built_in(state().mode);
    QString path = file;
    if (!file.contains('/')) {
        const QStringList dirs = theme_dirs();
        path.clear();
        for (const QString& dir : dirs) {
            if (QFileInfo::exists(dir + "/" + file)) {
                // The first folder that has the file wins.
                path = dir + "/" + file;
                break;
            }
        }
        if (path.isEmpty()) {
            // The history takes the bare name here, for want of a path, and the full path when one
            // was found.
            state().history << file;
            warn(file.toStdString(),
                 i18n::format(_("not found in {dirs}"), {{"dirs", dirs.join(", ").toStdString()}}));
            state().current = base;
            apply(base);
            return false;
        }
    }
    state().history << path;
    bool loaded = false;
    try {
        state().current = Theme::parse(paths::read_file(path.toStdString()), base);
        loaded = true;
    } catch (const std::system_error& e) {
        warn(path.toStdString(), e.code().message());
        state().current = base;
    } catch (const ThemeError& e) {
        warn(path.toStdString(), e.what());
        state().current = base;
    }
    apply(state().current);
    return loaded;
}

void Appearance::apply(const Theme& theme) {
    // Setting a style sheet restyles every widget, so an equal theme is not applied again.
    if (state().applied == theme)
        return;
    state().applied = theme;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    // Once: the style sheet wraps whatever style the application has.
    static QPointer<ThemedStyle> style;
    // The application owns the style once set and deletes it when it is replaced; the QPointer
    // then turns null and a new one is made.
    if (!style) {
        style = new ThemedStyle;
        app->setStyle(style);
    }
    app->setPalette(theme.palette());
    app->setStyleSheet(theme.style_sheet());
    // Painted widgets read the theme directly; make them repaint too.
    for (QWidget* w : QApplication::allWidgets())
        w->update();
}

} // namespace vc::toolkit
