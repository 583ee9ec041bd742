// SPDX-License-Identifier: GPL-3.0-or-later
// The appearance switch and the JSON colour themes: where they are found, what a
// load changes on screen, and what a missing or broken file does.

#include "gui_fixture.h"
#include "paths.h"
#include "toolkit/appearance.h"
#include "toolkit/switch.h"
#include "toolkit/text_variable.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <filesystem>

namespace vc::test {
namespace {

using toolkit::Appearance;
using toolkit::Theme;

// Joined as a plain string because the tests compare the result for equality with the entries of
// Appearance::load_history().
QString app_theme(const char* name) {
    return QCoreApplication::applicationDirPath() + "/" + name;
}

// The built-in theme of the same mode serves as the base, so keys that a file leaves out keep that
// mode's colours. Pass the mode that belongs to the file, or the result can differ from what the
// window loads.
Theme file_theme(const QString& path, Theme::Mode mode) {
    return Theme::parse(paths::read_file(path.toStdString()), Theme::built_in(mode));
}

// The colour that the window shows on screen at a point of a widget.
QColor shown(QWidget* window, QWidget* widget, QPoint at) {
    // The widget must be the window itself or lie inside it, as mapTo() requires. The mapped point
    // is used directly as an image pixel, which holds at a device pixel ratio of 1.
    const QImage image = window->grab().toImage();
    return image.pixelColor(widget->mapTo(window, at));
}

class ThemeTest : public GuiTest {};

TEST_F(ThemeTest, SwitchLoadsTheThemeOfEachSideAndRestylesTheWindow) {
    open_window();
    const Theme dark = file_theme(app_theme("custom_theme_dark.json"), Theme::Mode::Dark);
    const Theme light = file_theme(app_theme("custom_theme_light.json"), Theme::Mode::Light);
    // If both files had the same window colour, the pixel checks below could pass without any
    // theme having been loaded.
    ASSERT_NE(dark.color("window"), light.color("window"));
    const QPoint blank(2, 2); // beside the left-anchored switch
    EXPECT_EQ(shown(master.get(), master.get(), blank), dark.color("window"));

    // What one click on the switch must lead to; a checked switch means dark.
    struct Step {
        bool checked_after;
        const char* mode;
        const char* file;
        const Theme* theme;
    };
    // The window starts dark, so the clicks go off, on, off. The third returns to a side already
    // loaded once and must record a load again.
    for (const Step& step : {Step{false, "Light", "custom_theme_light.json", &light},
                             Step{true, "Dark", "custom_theme_dark.json", &dark},
                             Step{false, "Light", "custom_theme_light.json", &light}}) {
        // The history grows across loads, so mid(before) below keeps only what this click added.
        // Comparing that with a one-element list also proves that the click read exactly one file.
        const qsizetype before = Appearance::load_history().size();
        QTest::mouseClick(gui->mode_switch, Qt::LeftButton);
        EXPECT_EQ(gui->mode_switch->isChecked(), step.checked_after);
        EXPECT_EQ(gui->mode_switch->text(), "Dark Mode");
        EXPECT_EQ(Appearance::appearance_mode(), step.mode);
        EXPECT_EQ(Appearance::load_history().mid(before), QStringList{app_theme(step.file)});
        EXPECT_EQ(Appearance::current_theme(), *step.theme);
        EXPECT_EQ(QApplication::palette().color(QPalette::Window), step.theme->color("window"));
        // Controls that existed before the load show the new colours.
        EXPECT_EQ(shown(master.get(), master.get(), blank), step.theme->color("window"))
            << step.mode;
        // The sample must hit the button's fill and not its caption, hence the 6 pixels below the
        // centre.
        EXPECT_EQ(shown(master.get(), gui->convert_button,
                        gui->convert_button->rect().center() + QPoint(0, 6)),
                  step.theme->color("button"))
            << step.mode;
        // Nothing else changes.
        EXPECT_EQ(gui->status_var->get(), "Ready");
        EXPECT_EQ(gui->filepath_label->text(), "No file selected");
    }
}

TEST_F(ThemeTest, ThemesAreFoundBesideTheProgramFromAnyWorkingDirectory) {
    // The fixture runs in a fresh temporary directory, which holds no theme.
    ASSERT_NE(QDir::currentPath(), QCoreApplication::applicationDirPath());
    // Capturing starts before the window opens, so that a warning about the dark theme, loaded on
    // opening, would be seen as well as one about the light theme.
    CaptureOutput output;
    open_window();
    gui->mode_switch->click();
    output.stop();
    EXPECT_EQ(output.err(), "");
    EXPECT_EQ(Appearance::load_history().back(), app_theme("custom_theme_light.json"));
    EXPECT_EQ(Appearance::current_theme(),
              file_theme(app_theme("custom_theme_light.json"), Theme::Mode::Light));
}

TEST_F(ThemeTest, StartsWithoutTheLightFileAndWarnsOnceWhenItIsMissing) {
    TempDir themes("vc-themes");
    write_file(themes / "custom_theme_dark.json",
               R"({"name": "test", "colors": {"window": "#102030", "text": "#fafafa"}})");
    // Set before open_window(), which already loads the dark theme.
    Appearance::set_theme_dirs({QString::fromStdString(themes.path())});

    CaptureOutput output;
    open_window();
    // Taken before the first click, so it holds no load that the switch caused.
    const QStringList history_at_start = Appearance::load_history();
    EXPECT_EQ(Appearance::current_theme().color("window"), QColor("#102030"));
    // Keys that the file leaves out keep the built-in dark colours.
    EXPECT_EQ(Appearance::current_theme().color("button"),
              Theme::built_in(Theme::Mode::Dark).color("button"));
    for (const QString& read : history_at_start)
        EXPECT_FALSE(read.contains("light")) << read.toStdString();

    gui->mode_switch->click(); // off: the light file is asked for now
    gui->mode_switch->click(); // on again
    gui->mode_switch->click(); // off again: no second warning
    output.stop();
    // The light file is asked for by the first and third clicks, and a second warning would make
    // the text longer than this. With no file found, the message gives the bare name and the
    // directory searched.
    EXPECT_EQ(output.err(), "Warning: could not load colour theme 'custom_theme_light.json': "
                            "not found in " +
                                themes.path() + "; using built-in colours.\n");
    // The mode changes even though its file is missing; only the colours fall back.
    EXPECT_EQ(Appearance::appearance_mode(), "Light");
    EXPECT_EQ(Appearance::current_theme(), Theme::built_in(Theme::Mode::Light));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window),
              Theme::built_in(Theme::Mode::Light).color("window"));
}

// One unusable dark theme file, and the reason that the warning must give between the file's path
// and the closing words about built-in colours.
struct BrokenCase {
    const char* name;
    std::string content; // written as the dark theme file
    // Puts a directory where the file should be, so the path exists but cannot be read as a file;
    // content is then ignored.
    bool as_directory;
    std::string reason;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BrokenCase. Failures then show the case's name instead of raw bytes.
void PrintTo(const BrokenCase& c, std::ostream* os) {
    *os << c.name;
}

class BrokenTheme : public GuiTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenTheme, WarnsOnceNamingFileAndReasonAndRunsOnWithBuiltInColours) {
    const BrokenCase& c = GetParam();
    TempDir themes("vc-themes");
    const std::string dark = themes / "custom_theme_dark.json";
    if (c.as_directory)
        std::filesystem::create_directory(dark);
    else
        write_file(dark, c.content);
    Appearance::set_theme_dirs({QString::fromStdString(themes.path())});

    CaptureOutput output;
    open_window();
    output.stop();
    // Unlike the warning for a missing file, this one names the full path. Exact equality also
    // rules out a repeated warning.
    EXPECT_EQ(output.err(), "Warning: could not load colour theme '" + dark + "': " + c.reason +
                                "; using built-in colours.\n");
    EXPECT_EQ(Appearance::current_theme(), Theme::built_in(Theme::Mode::Dark));
    EXPECT_EQ(shown(master.get(), master.get(), {2, 2}),
              Theme::built_in(Theme::Mode::Dark).color("window"));
    // The window works on.
    next_files.push_back("/v/x.mp4");
    // The path is queued in next_files before the click that uses it; the label must then show it.
    QTest::mouseClick(gui->browse_button, Qt::LeftButton);
    EXPECT_EQ(gui->filepath_label->text(), "/v/x.mp4");
}

// Byte positions count from 1, and input that ends too early is reported one past its end: the 12
// bytes of NotJson give 13, the empty file gives 1. 1e400 is well-formed JSON but exceeds the
// range of a double, so it has a reason of its own. The names become part of the test names, so
// they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenTheme,
    ::testing::Values(
        BrokenCase{"NotJson", "{\"colors\": {", false, "not valid JSON (error at byte 13)"},
        BrokenCase{"Empty", "", false, "not valid JSON (error at byte 1)"},
        BrokenCase{"NotAnObject", "[\"#000000\"]", false, "the document is not a JSON object"},
        BrokenCase{"ColorsNotAnObject", R"({"colors": 3})", false,
                   "\"colors\" is not a JSON object"},
        BrokenCase{"BadColour", R"({"colors": {"window": "dark grey"}})", false,
                   "colour \"window\" is not of the form \"#rrggbb\""},
        BrokenCase{"UnknownKey", R"({"colors": {"windw": "#000000"}})", false,
                   "unknown colour \"windw\""},
        BrokenCase{"BadRadius", R"({"corner_radius": 2.5})", false,
                   "\"corner_radius\" is not a whole number from 0 to 20"},
        BrokenCase{"NumberTooLarge", R"({"corner_radius": 1e400})", false,
                   "not valid JSON (a number is too large)"},
        BrokenCase{"Directory", "", true, "Is a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vc::test
