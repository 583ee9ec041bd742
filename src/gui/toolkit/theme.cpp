// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/theme.h"

#include "i18n.h"

#include <QRegularExpression>
#include <nlohmann/json.hpp>

namespace vc::toolkit {

namespace {

using Colors = std::map<std::string, QRgb>;

// The keys of this table are the ones color_keys() offers and, through the base theme, the ones
// parse() accepts. A new key must go into kLight too: style_sheet() looks its colours up with
// at(), which throws for a key the theme lacks. Values are 0xRRGGBB, and QColor's constructor
// makes them opaque whatever the top byte holds.
const Colors kDark = {
    {"window", 0x1c1f26},
    {"text", 0xe6e8ee},
    {"text_disabled", 0x6c7383},
    {"border", 0x6e7681},
    {"focus", 0x9ec1ff},
    {"button", 0x3b6fe0},
    {"button_hover", 0x4a7df0},
    {"button_pressed", 0x325fc4},
    {"button_text", 0xffffff},
    {"button_disabled", 0x2a2f39},
    {"button_text_disabled", 0x646b7a},
    {"entry", 0x252a33},
    {"entry_border", 0x6e7681},
    {"entry_text", 0xe6e8ee},
    {"placeholder", 0x7d8494},
    {"menu", 0x2c313c},
    {"menu_hover", 0x363c49},
    {"menu_text", 0xe6e8ee},
    {"menu_popup", 0x252a33},
    {"menu_popup_text", 0xe6e8ee},
    {"menu_selection", 0x3b6fe0},
    {"menu_selection_text", 0xffffff},
    {"switch_on", 0x3b6fe0},
    {"switch_off", 0x4a5161},
    {"switch_knob", 0xffffff},
    {"bar_track", 0x2c313c},
    {"bar_fill", 0x4a7df0},
};

// Holds the same keys as kDark, so that a document parsed over either theme may name the same
// colours.
const Colors kLight = {
    {"window", 0xf4f5f7},
    {"text", 0x1d2129},
    {"text_disabled", 0x9aa1ad},
    {"border", 0x80868f},
    {"focus", 0x1d4fb8},
    {"button", 0x2f6fde},
    {"button_hover", 0x3d7cf0},
    {"button_pressed", 0x2659bd},
    {"button_text", 0xffffff},
    {"button_disabled", 0xe1e4e9},
    {"button_text_disabled", 0x9aa1ad},
    {"entry", 0xffffff},
    {"entry_border", 0x80868f},
    {"entry_text", 0x1d2129},
    {"placeholder", 0x8b919c},
    {"menu", 0xffffff},
    {"menu_hover", 0xeef1f5},
    {"menu_text", 0x1d2129},
    {"menu_popup", 0xffffff},
    {"menu_popup_text", 0x1d2129},
    {"menu_selection", 0x2f6fde},
    {"menu_selection_text", 0xffffff},
    {"switch_on", 0x2f6fde},
    {"switch_off", 0xc3c8d1},
    {"switch_knob", 0xffffff},
    {"bar_track", 0xdfe3e9},
    {"bar_fill", 0x2f6fde},
};

// Writes a colour as the style sheet reads it: 0x1c1f26 becomes "#1c1f26".
QString css(QRgb rgb) {
    return QColor(rgb).name(QColor::HexRgb);
}

} // namespace

// The corner radius is not set here, so it keeps the member's default of 6. The colour table is
// copied, which lets parse() change its result without touching the constants.
Theme Theme::built_in(Mode mode) {
    Theme theme;
    theme.name_ = mode == Mode::Dark ? "Built-in dark" : "Built-in light";
    theme.colors_ = mode == Mode::Dark ? kDark : kLight;
    return theme;
}

// The list is built from kDark at the first call and lives as long as the program, so the returned
// reference stays valid. It follows the map's order, not the table's: "bar_fill" comes first,
// "window" last.
const std::vector<std::string>& Theme::color_keys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (const auto& [key, value] : kDark)
            k.push_back(key);
        return k;
    }();
    return keys;
}

// Changes are made to a copy of base and returned only when the whole document has passed, so a
// throw halfway leaves base as it was. Unknown members at the top level are ignored, whereas an
// unknown key inside "colors" is refused.
Theme Theme::parse(std::string_view json_text, const Theme& base) {
    nlohmann::json doc;
    // parse_error derives from the library's general exception, so its handler must come first to
    // give the byte position. Both are turned into ThemeError, the type callers are told to
    // expect.
    try {
        doc = nlohmann::json::parse(json_text);
    } catch (const nlohmann::json::parse_error& e) {
        throw ThemeError(i18n::format(_("not valid JSON (error at byte {byte})"),
                                      {{"byte", std::to_string(e.byte)}}));
    } catch (const nlohmann::json::exception&) {
        // The reader's other refusal: a number beyond what a double holds.
        throw ThemeError(_("not valid JSON (a number is too large)"));
    }
    // Valid JSON can also be an array or a bare number. find() on those reports nothing found, so
    // without this check "[]" would pass as a theme equal to base.
    if (!doc.is_object())
        throw ThemeError(_("the document is not a JSON object"));

    Theme theme = base;
    if (auto it = doc.find("name"); it != doc.end()) {
        if (!it->is_string())
            throw ThemeError(_("\"name\" is not a text"));
        theme.name_ = QString::fromStdString(it->get<std::string>());
    }
    if (auto it = doc.find("corner_radius"); it != doc.end()) {
        // The type is tested before the value is read, because get() on a text would throw the
        // library's own exception. 6 passes and 6.0 does not. An unsigned number beyond long long
        // turns negative in the conversion and is refused with the rest.
        if (!it->is_number_integer() || it->get<long long>() < 0 || it->get<long long>() > 20)
            throw ThemeError(_("\"corner_radius\" is not a whole number from 0 to 20"));
        theme.corner_radius_ = it->get<int>();
    }
    auto colors = doc.find("colors");
    // A document without colours is complete: its name and radius, read above, still apply.
    if (colors == doc.end())
        return theme;
    if (!colors->is_object())
        throw ThemeError(_("\"colors\" is not a JSON object"));
    // Stricter than QColor itself, which would also take names such as "red" or the short "#fff".
    // Compiled once and kept for later calls.
    static const QRegularExpression hex("^#[0-9a-fA-F]{6}$");
    for (const auto& [key, value] : colors->items()) {
        // The known keys are those of base. Looking before writing matters, since operator[] below
        // would quietly add a misspelt key.
        if (!theme.colors_.contains(key))
            throw ThemeError(i18n::format(_("unknown colour \"{key}\""), {{"key", key}}));
        // The order of the two tests counts: get<std::string>() on a number would throw a library
        // exception, and || stops before it.
        if (!value.is_string() ||
            !hex.match(QString::fromStdString(value.get<std::string>())).hasMatch())
            throw ThemeError(
                i18n::format(_("colour \"{key}\" is not of the form \"#rrggbb\""), {{"key", key}}));
        theme.colors_[key] = QColor(QString::fromStdString(value.get<std::string>())).rgb();
    }
    return theme;
}

// An unknown key gives an invalid QColor instead of an exception, unlike the lookup in
// style_sheet(). A caller that misspells a key therefore gets no error here.
QColor Theme::color(const std::string& key) const {
    auto it = colors_.find(key);
    return it == colors_.end() ? QColor() : QColor(it->second);
}

// Carries the theme to whatever is painted from palette roles, while style_sheet() covers the
// widget classes it names. A colour used by both has to be changed in both.
QPalette Theme::palette() const {
    QPalette p;
    const QColor window = color("window");
    const QColor text = color("text");
    const QColor disabled = color("text_disabled");
    // setColor() with a group touches that group alone, so each of the three is filled in turn.
    // The disabled one differs in four roles: WindowText, Text, Button and ButtonText.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool off = group == QPalette::Disabled;
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, off ? disabled : text);
        p.setColor(group, QPalette::Base, color("entry"));
        p.setColor(group, QPalette::AlternateBase, color("menu_hover"));
        p.setColor(group, QPalette::Text, off ? disabled : color("entry_text"));
        p.setColor(group, QPalette::PlaceholderText, color("placeholder"));
        // The Button role takes the quiet "menu" colour. The accent colour "button" reaches push
        // buttons through the style sheet and serves as the Link colour below.
        p.setColor(group, QPalette::Button, off ? color("button_disabled") : color("menu"));
        p.setColor(group, QPalette::ButtonText, off ? color("button_text_disabled") : text);
        p.setColor(group, QPalette::Highlight, color("menu_selection"));
        p.setColor(group, QPalette::HighlightedText, color("menu_selection_text"));
        p.setColor(group, QPalette::ToolTipBase, color("menu_popup"));
        p.setColor(group, QPalette::ToolTipText, color("menu_popup_text"));
        p.setColor(group, QPalette::BrightText, color("button_text"));
        p.setColor(group, QPalette::Link, color("button"));
        // The bevel shades are derived from the window colour, so a theme need not list them. The
        // factors are percentages of brightness: for the dark window, whose brightest channel is
        // 38, lighter(130) gives about 49 and darker(200) gives 19. On the light window both
        // lighter shades reach white.
        p.setColor(group, QPalette::Light, window.lighter(130));
        p.setColor(group, QPalette::Midlight, window.lighter(115));
        p.setColor(group, QPalette::Mid, color("border"));
        p.setColor(group, QPalette::Dark, window.darker(130));
        p.setColor(group, QPalette::Shadow, window.darker(200));
    }
    return p;
}

QString Theme::style_sheet() const {
    // at() throws std::out_of_range for a missing key, so a Theme that was filled by neither
    // built_in() nor parse() cannot produce a style sheet.
    auto c = [this](const char* key) { return css(colors_.at(key)); };
    const QString r = QString::number(corner_radius_) + "px";
    QString s;
    s += "QLabel { color: " + c("text") + "; background: transparent; }\n";
    s += "QLabel:disabled { color: " + c("text_disabled") + "; }\n";
    // The border keeps the button's own colour until focus, so focus does not move the text.
    s += "QPushButton { background-color: " + c("button") + "; color: " + c("button_text") +
         "; border: 2px solid " + c("button") + "; border-radius: " + r +
         "; padding: 5px 18px; min-height: 18px; min-width: 64px; }\n";
    s += "QPushButton:hover { background-color: " + c("button_hover") +
         "; border-color: " + c("button_hover") + "; }\n";
    // Rules with one pseudo-state each weigh the same, and the later one wins. A pressed button is
    // usually hovered as well, so this rule has to follow the hover rule to show.
    s += "QPushButton:pressed { background-color: " + c("button_pressed") +
         "; border-color: " + c("button_pressed") + "; }\n";
    // Sets the border alone, so a focused button still takes its hover or pressed background.
    // Coming after those two rules, it keeps the focus colour on the border in either state.
    s += "QPushButton:focus { border-color: " + c("focus") + "; }\n";
    s += "QPushButton:disabled { background-color: " + c("button_disabled") +
         "; color: " + c("button_text_disabled") + "; border-color: " + c("button_disabled") +
         "; }\n";
    s += "QLineEdit { background-color: " + c("entry") + "; color: " + c("entry_text") +
         "; border: 1px solid " + c("entry_border") + "; border-radius: " + r +
         "; padding: 5px 8px; selection-background-color: " + c("menu_selection") +
         "; selection-color: " + c("menu_selection_text") + "; }\n";
    // The same width as the unfocused border, so the text stays in place when focus arrives.
    s += "QLineEdit:focus { border: 1px solid " + c("focus") + "; }\n";
    s += "QListView { background-color: " + c("entry") + "; color: " + c("entry_text") +
         "; border: 1px solid " + c("entry_border") + "; border-radius: " + r + "; }\n";
    s += "QListView:focus { border-color: " + c("focus") + "; }\n";
    // The right padding of 28px keeps long texts out of the 24px drop-down area set below.
    s += "QComboBox { background-color: " + c("menu") + "; color: " + c("menu_text") +
         "; border: 1px solid " + c("border") + "; border-radius: " + r +
         "; padding: 4px 28px 4px 10px; min-width: 90px; min-height: 20px; }\n";
    s += "QComboBox:hover { background-color: " + c("menu_hover") + "; }\n";
    s += "QComboBox:focus { border-color: " + c("focus") + "; }\n";
    s += "QComboBox:disabled { color: " + c("text_disabled") + "; }\n";
    // The arrow is painted by OptionMenu itself.
    s += "QComboBox::drop-down { border: none; width: 24px; }\n";
    s += "QComboBox::down-arrow { image: none; width: 0px; height: 0px; }\n";
    // The pop-up list may itself be a QListView and so match that rule too. The two-part selector
    // weighs more than the plain class name, so these colours win.
    s += "QComboBox QAbstractItemView { background-color: " + c("menu_popup") +
         "; color: " + c("menu_popup_text") + "; border: 1px solid " + c("border") +
         "; selection-background-color: " + c("menu_selection") +
         "; selection-color: " + c("menu_selection_text") + "; outline: 0px; padding: 4px; }\n";
    s += "QMessageBox, QDialog { background-color: " + c("window") + "; }\n";
    s += "QMessageBox { border: 1px solid " + c("border") + "; }\n";
    s += "QDialogButtonBox { dialogbuttonbox-buttons-have-icons: 0; }\n";
    return s;
}

} // namespace vc::toolkit
