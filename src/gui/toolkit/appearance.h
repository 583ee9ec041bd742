// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application-wide appearance: a mode ("Dark" or "Light") and a default
// colour theme loaded from a JSON file. The effective theme becomes the
// application's palette and style sheet on the Fusion style, so every widget,
// existing or new, follows it.

#include "toolkit/theme.h"

#include <QString>
#include <QStringList>

namespace vc::toolkit {

class Appearance {
public:
    // "Dark" or "Light"; anything else is taken as "Light". The built-in colours
    // of the mode are what a theme file's missing keys fall back to.
    static void set_appearance_mode(const QString& mode);
    static QString appearance_mode();

    // Loads a theme file: a bare name is looked up in theme_dirs(), in order.
    // On failure one warning naming the file and the reason goes to standard
    // error and the mode's built-in colours are used. True when the file loaded.
    static bool set_default_color_theme(const QString& file);

    static const Theme& current_theme();

    // Where bare theme names are looked up: beside the executable, then
    // ../share/video-converter/themes relative to it.
    static QStringList theme_dirs();
    // Test seam: replaces the lookup directories (empty restores the default).
    static void set_theme_dirs(const QStringList& dirs);

    // Every theme file read so far, as the path that was tried.
    static const QStringList& load_history();
    static void clear_load_history();

private:
    static void apply(const Theme& theme);
};

} // namespace vc::toolkit
