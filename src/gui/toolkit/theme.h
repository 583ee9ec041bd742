// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A colour theme in our own JSON format:
//   { "name": "...", "corner_radius": 6, "colors": { "window": "#1c1f26", ... } }
// Every key of "colors" is optional; a missing one keeps the base theme's colour.

#include <QColor>
#include <QPalette>
#include <QString>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vc::toolkit {

class ThemeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Theme {
public:
    enum class Mode { Dark, Light };

    // The colours used when no theme file could be loaded.
    static Theme built_in(Mode mode);

    // Parses a theme document over base. Throws ThemeError naming what is wrong.
    static Theme parse(std::string_view json_text, const Theme& base);

    // The keys that "colors" may hold.
    static const std::vector<std::string>& color_keys();

    QColor color(const std::string& key) const;
    int corner_radius() const { return corner_radius_; }
    const QString& name() const { return name_; }

    QPalette palette() const;
    QString style_sheet() const;

    bool operator==(const Theme& other) const = default;

private:
    QString name_;
    int corner_radius_ = 6;
    std::map<std::string, QRgb> colors_;
};

} // namespace vc::toolkit
