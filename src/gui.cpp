/*
 * Builds the converter's main window and answers its theme switch and its two path pickers. The
 * constructor creates the widgets as children of the given master window, so Qt deletes them
 * together with it, and packs them one after another into a single strip. Text variables hold the
 * status, quality and cookie choices and are shared with the widgets that show them. A click on
 * the switch or on a picker runs a method that reads the switch or a dialog and updates the theme
 * or a label.
 */
#include "gui.h"

#include "toolkit/appearance.h"
#include "toolkit/dialogs.h"
#include "toolkit/option_menu.h"
#include "toolkit/packer.h"
#include "toolkit/progress_bar.h"
#include "toolkit/switch.h"
#include "toolkit/text_variable.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

namespace vc {

using toolkit::Appearance;
using toolkit::Dialogs;
using toolkit::Packer;
using Side = toolkit::Packer::Side;
using Width = toolkit::Packer::Width;

namespace {

// Pass true for fills when the label is packed with Width::Fill and its text changes while the
// window is open, as for the status and the two chosen paths. Fixed captions pass false and keep
// their natural width.
QLabel* make_label(const QString& text, QWidget* parent, bool fills) {
    auto* l = new QLabel(text, parent);
    if (fills) {
        // A long path must not widen the window: the strip decides the width.
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // The label is as wide as the strip, and Qt would otherwise put a short text at its left
        // edge.
        l->setAlignment(Qt::AlignCenter);
    }
    return l;
}

QPushButton* make_button(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

} // namespace

// The window must exist already: master is used at once, without a check for null.
VideoConverterGUI::VideoConverterGUI(QWidget* master_window)
    : master(master_window), context_(std::make_unique<QObject>()) {
    master->setWindowTitle("Video Converter");
    master->resize(450, 700);

    Appearance::set_appearance_mode("Dark");
    Appearance::set_default_color_theme("custom_theme_dark.json");

    status_var = new toolkit::TextVariable("Ready", master);

    Packer packer(master);

    // Created without text, since show_in on the next line ties it to status_var, which starts as
    // "Ready".
    status_label = make_label(QString(), master, true);
    status_var->show_in(status_label);
    packer.pack(status_label, Side::Bottom, Width::Fill, {10, 5, 0});

    progress = new toolkit::ProgressBar(master);
    // The bar has no caption of its own, so this name is what a screen reader can announce.
    progress->setAccessibleName("Progress");
    packer.pack(progress, Side::Bottom, Width::Fill, {10, 0, 10});
    progress->set(0);

    mode_switch = new toolkit::Switch("Dark Mode", master);
    packer.pack(mode_switch, Side::Top, Width::AnchorLeft, {20, 10, 10});
    // The switch is turned on before toggle_mode reads it, so the window starts dark. The call is
    // made by hand because the click is connected only afterwards.
    mode_switch->select();
    toggle_mode();
    // The connection has master as its context and lasts as long as master and the switch do. The
    // lambda holds this, so the object must live as long as clicks can arrive; the same goes for
    // the two picker buttons below.
    QObject::connect(mode_switch, &QAbstractButton::clicked, master, [this] { toggle_mode(); });

    label = make_label("Select video file or enter URL:", master, false);
    packer.pack(label, Side::Top, Width::Natural, {0, 10, 5});

    filepath_label = make_label("No file selected", master, true);
    packer.pack(filepath_label, Side::Top, Width::Fill, {20, 5, 5});

    browse_button = make_button("Browse", master);
    packer.pack(browse_button, Side::Top, Width::Natural, {0, 5, 5});
    QObject::connect(browse_button, &QPushButton::clicked, master, [this] { browse_file(); });

    url_label = make_label("URL:", master, false);
    packer.pack(url_label, Side::Top, Width::Natural, {0, 15, 5});

    url_entry = new QLineEdit(master);
    url_entry->setPlaceholderText("https://...");
    url_entry->setAccessibleName("URL");
    // The buddy links caption and field for assistive tools. The menus below are tied to their
    // captions in the same way.
    url_label->setBuddy(url_entry);
    packer.pack(url_entry, Side::Top, Width::Fill, {20, 5, 5});

    quality_label = make_label("Quality:", master, false);
    packer.pack(quality_label, Side::Top, Width::Natural, {0, 15, 5});

    // Made before the menu, which takes it as an argument. Its starting value has to be one of the
    // menu's entries, as "medium" is.
    quality_var = new toolkit::TextVariable("medium", master);
    quality_menu =
        new toolkit::OptionMenu({"low", "medium", "high", "archive"}, quality_var, master);
    quality_menu->setAccessibleName("Quality");
    quality_label->setBuddy(quality_menu);
    packer.pack(quality_menu, Side::Top, Width::Natural, {0, 5, 5});

    cookies_label = make_label("Cookies from Browser:", master, false);
    packer.pack(cookies_label, Side::Top, Width::Natural, {0, 15, 5});

    // Follows the same rule as quality_var: "none" is the first of the entries listed below.
    cookies_var = new toolkit::TextVariable("none", master);
    cookies_menu = new toolkit::OptionMenu({"none", "brave", "chrome", "chromium", "edge",
                                            "firefox", "opera", "safari", "vivaldi", "whale"},
                                           cookies_var, master);
    cookies_menu->setAccessibleName("Cookies from Browser");
    cookies_label->setBuddy(cookies_menu);
    packer.pack(cookies_menu, Side::Top, Width::Natural, {0, 5, 5});

    output_dir_label = make_label("Output Directory:", master, false);
    packer.pack(output_dir_label, Side::Top, Width::Natural, {0, 15, 5});

    output_dir_button = make_button("Select Directory", master);
    packer.pack(output_dir_button, Side::Top, Width::Natural, {0, 5, 5});
    QObject::connect(output_dir_button, &QPushButton::clicked, master,
                     [this] { select_output_dir(); });

    output_dir_path_label = make_label("No directory selected", master, true);
    packer.pack(output_dir_path_label, Side::Top, Width::Fill, {20, 5, 5});

    convert_button = make_button("Convert", master);
    packer.pack(convert_button, Side::Top, Width::Natural, {0, 20, 5});

    cancel_button = make_button("Cancel", master);
    // No conversion is running when the window is built, so there is nothing to cancel yet.
    cancel_button->setEnabled(false);
    packer.pack(cancel_button, Side::Top, Width::Natural, {0, 5, 5});
}

// Defined here, where QObject is a complete type, because destroying context_ deletes one.
VideoConverterGUI::~VideoConverterGUI() = default;

// Flips nothing itself: it applies the state that the switch already has, so calling it twice
// changes nothing more. The switch must have been created first.
void VideoConverterGUI::toggle_mode() {
    if (mode_switch->get() == 1) {
        // Mode and theme file are set as a pair in both branches; changing one alone would mix the
        // dark and light looks.
        Appearance::set_appearance_mode("Dark");
        Appearance::set_default_color_theme("custom_theme_dark.json");
    } else {
        Appearance::set_appearance_mode("Light");
        Appearance::set_default_color_theme("custom_theme_light.json");
    }
}

// A dismissed dialog gives an empty path, and the label then keeps what it showed before. The
// choice is stored nowhere but in the label's text.
void VideoConverterGUI::browse_file() {
    const QString path = Dialogs::get_open_file_name(master);
    if (!path.isEmpty())
        filepath_label->setText(path);
}

// Works as browse_file does, for a directory: an empty answer leaves the earlier choice in place.
void VideoConverterGUI::select_output_dir() {
    const QString path = Dialogs::get_existing_directory(master);
    if (!path.isEmpty())
        output_dir_path_label->setText(path);
}

} // namespace vc
