// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: start state, layout, keyboard, menus and the two dialogs.

#include "gui_fixture.h"
#include "options_panel.h"
#include "source_files.h"
#include "toolkit/appearance.h"
#include "toolkit/option_menu.h"
#include "toolkit/progress_bar.h"
#include "toolkit/switch.h"
#include "toolkit/text_variable.h"
#include "watch_list.h"
#include "watch_view.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>

namespace vc::test {
namespace {

using Bar = toolkit::ProgressBar;

// Reads the entries by index, in the order the menu shows them, so one comparison with a string
// list checks contents, order and length together. A menu without entries gives an empty list.
QStringList items(const QComboBox* menu) {
    QStringList out;
    for (int i = 0; i < menu->count(); ++i)
        out << menu->itemText(i);
    return out;
}

// Adds nothing to the fixture; googletest names the suite after the fixture class, so this gives
// the tests below their own suite name.
class WindowTest : public GuiTest {};

TEST_F(WindowTest, StartState) {
    // The history is shared by the whole process and may already hold loads from earlier windows,
    // so its length is noted before this window opens and mid() later drops that part.
    const qsizetype loads_before = toolkit::Appearance::load_history().size();
    open_window();
    EXPECT_EQ(master->windowTitle(), "Video Converter");
    // The layout test's numbers rest on this size: a 450 pixel width to centre in and a 700 pixel
    // height to grow from.
    EXPECT_EQ(master->size(), QSize(450, 700));
    EXPECT_EQ(toolkit::Appearance::appearance_mode(), "Dark");
    EXPECT_TRUE(gui->mode_switch->isChecked());
    EXPECT_EQ(gui->mode_switch->get(), 1);
    EXPECT_EQ(gui->mode_switch->text(), "Dark Mode");
    EXPECT_EQ(gui->status_var->get(), "Ready");
    EXPECT_EQ(gui->status_label->text(), "Ready");
    EXPECT_EQ(gui->progress->mode(), Bar::Mode::Determinate);
    EXPECT_EQ(gui->progress->get(), 0.0);
    EXPECT_FALSE(gui->progress->is_animating());
    EXPECT_EQ(gui->label->text(), "Select video file or enter URL:");
    EXPECT_EQ(gui->filepath_label->text(), "No file selected");
    EXPECT_EQ(gui->browse_button->text(), "Browse");
    EXPECT_EQ(gui->url_label->text(), "URL:");
    EXPECT_EQ(gui->url_entry->text(), "");
    EXPECT_EQ(gui->url_entry->placeholderText(), "https://...");
    EXPECT_EQ(gui->quality_label->text(), "Quality:");
    EXPECT_EQ(gui->quality_menu->currentText(), "medium");
    EXPECT_EQ(gui->quality_var->get(), "medium");
    EXPECT_EQ(gui->cookies_label->text(), "Cookies from Browser:");
    EXPECT_EQ(gui->cookies_menu->currentText(), "none");
    EXPECT_EQ(gui->cookies_var->get(), "none");
    EXPECT_EQ(gui->output_dir_label->text(), "Output Directory:");
    EXPECT_EQ(gui->output_dir_button->text(), "Select Directory");
    EXPECT_EQ(gui->output_dir_path_label->text(), "No directory selected");
    EXPECT_EQ(gui->convert_button->text(), "Convert");
    EXPECT_TRUE(gui->convert_button->isEnabled());
    EXPECT_EQ(gui->cancel_button->text(), "Cancel");
    EXPECT_FALSE(gui->cancel_button->isEnabled());
    EXPECT_FALSE(gui->conversion_thread.load());
    EXPECT_FALSE(gui->progress_thread.load());

    // The dark theme is read twice (constructor and toggle_mode), the light one never.
    const QStringList loads = toolkit::Appearance::load_history().mid(loads_before);
    // The theme is expected beside the test executable, whatever the current directory is.
    const QString dark = QCoreApplication::applicationDirPath() + "/custom_theme_dark.json";
    EXPECT_EQ(loads, QStringList({dark, dark}));

    // Every control is a child of the top-level window.
    for (QWidget* w : std::initializer_list<QWidget*>{gui->status_label, gui->progress,
                                                      gui->mode_switch, gui->cancel_button})
        EXPECT_EQ(w->parentWidget(), master.get());
}

// The packing table: fill / natural-centred / left-anchored widths and margins;
// a control centred together with the one at its right; one centred in the
// left or the right half.
enum class W { Fill, Centred, Left, PairLeft, LeftHalf, RightHalf };

// Checks the column from top to bottom against a table, then the controls that share a strip with
// a table row, then the group held at the bottom edge, and last what a taller window does to each
// group.
TEST_F(WindowTest, LayoutFollowsThePackingTable) {
    open_window();
    struct Row {
        const char* name;
        QWidget* widget;
        W width;
        // The padx value is read for Fill, Left and the two halves; Centred and PairLeft rows are
        // placed without it. The other two are the margins over and under the control, in pixels.
        int padx, above, below;
    };
    // The order matters: each row's expected top is worked out from the row before it, so a
    // control added to the column needs its entry at the matching place.
    const std::vector<Row> top = {
        {"mode_switch", gui->mode_switch, W::Left, 20, 10, 10},
        {"label", gui->label, W::Centred, 0, 10, 5},
        {"filepath_label", gui->filepath_label, W::Fill, 20, 5, 5},
        {"browse_button", gui->browse_button, W::PairLeft, 0, 5, 5},
        {"url_label", gui->url_label, W::Centred, 0, 15, 5},
        {"url_entry", gui->url_entry, W::Fill, 20, 5, 5},
        {"quality_label", gui->quality_label, W::LeftHalf, 20, 15, 5},
        {"quality_menu", gui->quality_menu, W::LeftHalf, 20, 5, 5},
        {"target_menu", gui->target_menu, W::Centred, 0, 10, 0},
        {"output_dir_label", gui->output_dir_label, W::Centred, 0, 15, 5},
        {"output_dir_button", gui->output_dir_button, W::Centred, 0, 5, 5},
        {"output_dir_path_label", gui->output_dir_path_label, W::Fill, 20, 5, 5},
        {"convert_button", gui->convert_button, W::Centred, 0, 20, 5},
        {"cancel_button", gui->cancel_button, W::PairLeft, 0, 5, 5},
    };
    // The right half of the quality's strip, and the right of the pairs.
    const std::vector<std::pair<QWidget*, QWidget*>> beside = {
        {gui->quality_label, gui->cookies_label},
        {gui->quality_menu, gui->cookies_menu},
    };
    // The table checks just the width of a PairLeft row, because its left edge depends on its
    // partner's width. These pairs supply the partner for the horizontal check further down.
    const std::vector<std::pair<QWidget*, QWidget*>> pairs = {
        {gui->browse_button, gui->watch_view->watch_button},
        {gui->cancel_button, gui->pause_button},
    };
    const int window_width = master->width();
    // Checks width and horizontal place; the vertical margins of the row are not read here, so
    // callers may pass rows whose tops are checked elsewhere.
    auto check_width = [&](const Row& r) {
        const QRect g = r.widget->geometry();
        switch (r.width) {
        case W::Fill:
            EXPECT_EQ(g.left(), r.padx) << r.name;
            EXPECT_EQ(g.width(), window_width - 2 * r.padx) << r.name;
            break;
        case W::Centred:
            // A centred control must keep its natural width, neither stretched to the window nor
            // squeezed.
            EXPECT_EQ(g.width(), r.widget->sizeHint().width()) << r.name;
            // Doubling avoids half pixels. A control 100 wide at left 175 has right 274 and centre
            // 224 after integer division; 224 * 2 + 1 is 449, one off 450. The allowance of 2 in
            // doubled units is one pixel of rounding.
            EXPECT_LE(std::abs(g.center().x() * 2 + 1 - window_width), 2) << r.name;
            break;
        case W::Left:
            EXPECT_EQ(g.left(), r.padx) << r.name;
            EXPECT_EQ(g.width(), r.widget->sizeHint().width()) << r.name;
            break;
        case W::PairLeft:
            EXPECT_EQ(g.width(), r.widget->sizeHint().width()) << r.name;
            break;
        case W::LeftHalf:
        case W::RightHalf: {
            // With a 450 pixel window and padx 20, half is 205. The left centre is 20 + 102 = 122
            // and the right one 122 + 205 = 327; the allowance of 2 covers the integer divisions.
            const int half = (window_width - 2 * r.padx) / 2;
            const int centre = r.padx + half / 2 + (r.width == W::RightHalf ? half : 0);
            EXPECT_EQ(g.width(), r.widget->sizeHint().width()) << r.name;
            EXPECT_LE(std::abs(g.center().x() - centre), 2) << r.name;
            break;
        }
        }
    };

    // Holds the first free pixel line under the previous row, starting at the window's top edge.
    int expected_top = 0;
    const Row* previous = nullptr;
    for (const Row& r : top) {
        // Neighbouring margins add up instead of the larger one winning. The switch starts at 0 +
        // 10 = 10; if it were 24 high, the label would start at 34 + 10 + 10 = 54.
        expected_top += (previous ? previous->below : 0) + r.above;
        EXPECT_EQ(r.widget->geometry().top(), expected_top) << r.name;
        // QRect::bottom() is the last line inside the rectangle, hence the + 1. Going on from the
        // measured bottom, not a predicted one, keeps one misplaced row from failing all the rows
        // after it.
        expected_top = r.widget->geometry().bottom() + 1;
        check_width(r);
        previous = &r;
    }
    for (const auto& [left, right] : beside) {
        // Equal tops are enough for the vertical check, since the left partner was already checked
        // against the table.
        EXPECT_EQ(right->geometry().top(), left->geometry().top());
        check_width({"right half", right, W::RightHalf, 20, 0, 0});
    }
    // A pair: the second 10 right of the first, the two centred together.
    for (const auto& [first, second] : pairs) {
        const QRect a = first->geometry(), b = second->geometry();
        // The first free column after the left control is right() + 1; the gap of 10 starts there.
        EXPECT_EQ(b.left(), a.right() + 1 + 10);
        EXPECT_EQ(b.top(), a.top());
        EXPECT_EQ(b.width(), second->sizeHint().width());
        // When the pair is centred, the space left of the first equals the space right of the
        // second. A pair covering columns 120 to 329 gives 120 + 329 + 1 = 450, the window's
        // width.
        EXPECT_LE(std::abs(a.left() + b.right() + 1 - window_width), 2)
            << first->objectName().toStdString();
    }

    // Bottom group: the status line keeps the window's margin, the bar lies on it.
    const Row status{"status_label", gui->status_label, W::Fill, 10, 5, 10};
    // The check of these two rows uses just their padx; their vertical places are measured from
    // the window's bottom edge in the lines below, as they do not follow on from the column above.
    const Row bar{"progress", gui->progress, W::Fill, 10, 0, 10};
    check_width(status);
    check_width(bar);
    EXPECT_EQ(gui->status_label->geometry().bottom() + 1 + 10, master->height());
    // The distance is the bar's lower margin of 10 plus the status line's upper margin of 5.
    EXPECT_EQ(gui->progress->geometry().bottom() + 1 + 10 + 5, gui->status_label->geometry().top());

    // The spare height lies between Cancel and the bar.
    const int spare =
        gui->progress->geometry().top() - (gui->cancel_button->geometry().bottom() + 1 + 5);
    // A clear gap must remain at the default height; without it the comparison after the resize
    // would say little about which group takes up the extra space.
    EXPECT_GT(spare, 50);
    // The target's label at its menu's left, centred on it.
    const QRect menu = gui->target_menu->geometry(), label = gui->target_label->geometry();
    EXPECT_EQ(label.right() + 1 + 10, menu.left());
    // One pixel is allowed because the two heights may differ by an odd number, which has no exact
    // common centre.
    EXPECT_LE(std::abs(label.center().y() - menu.center().y()), 1);
    EXPECT_GE(label.left(), 0);
    // The options' button at its right, whole inside the window.
    const QRect options = gui->options_panel->button->geometry();
    EXPECT_EQ(menu.right() + 1 + 10, options.left());
    EXPECT_EQ(options.top(), menu.top());
    // The last column inside a window 450 wide is 449.
    EXPECT_LE(options.right(), window_width - 1);
    master->resize(450, 800);
    // The new layout may arrive only after events are processed, so the test waits until the
    // status line has reached its place above the new bottom edge before measuring the rest.
    ASSERT_TRUE(wait_for([&] { return gui->status_label->geometry().bottom() + 1 + 10 == 800; }));
    EXPECT_EQ(gui->progress->geometry().top() - (gui->cancel_button->geometry().bottom() + 1 + 5),
              spare + 100);
    // The 100 added pixels all went into the gap: the bottom group moved down with the edge while
    // the top of the column stayed at its margin.
    EXPECT_EQ(gui->mode_switch->geometry().top(), 10);
}

TEST_F(WindowTest, KeyboardReachesEveryControlInLayoutOrder) {
    open_window();
    gui->cancel_button->setEnabled(true); // a disabled Cancel would be skipped
    const std::vector<QWidget*> order = {
        gui->mode_switch,    gui->browse_button,         gui->watch_view->watch_button,
        gui->url_entry,      gui->quality_menu,          gui->cookies_menu,
        gui->target_menu,    gui->options_panel->button, gui->output_dir_button,
        gui->convert_button, gui->cancel_button};
    master->activateWindow();
    gui->mode_switch->setFocus();
    // Focus depends on the window becoming active, which can take some event processing; pressing
    // Tab earlier could reach a null focus widget.
    ASSERT_TRUE(wait_for([&] { return QApplication::focusWidget() == gui->mode_switch; }));
    // Starts at 1 because the first control got its focus by hand. Each Tab goes to whatever holds
    // the focus now, so a control out of order is reported at its step number.
    for (size_t i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), order[i]) << "step " << i;
    }

    // Space works the switch like a click: its handler runs.
    gui->mode_switch->setFocus();
    QTest::keyClick(gui->mode_switch, Qt::Key_Space);
    // The window starts dark with the switch on, so a single press must turn it off and bring in
    // the light theme.
    EXPECT_FALSE(gui->mode_switch->isChecked());
    EXPECT_EQ(toolkit::Appearance::appearance_mode(), "Light");
}

TEST_F(WindowTest, AssistiveToolsSeeRolesNamesAndStates) {
    open_window();
    // Qt owns the interfaces returned here and keeps them with their widgets; the test must not
    // delete them.
    QAccessibleInterface* sw = QAccessible::queryAccessibleInterface(gui->mode_switch);
    ASSERT_NE(sw, nullptr);
    EXPECT_EQ(sw->text(QAccessible::Name), "Dark Mode");
    EXPECT_TRUE(sw->state().checkable);
    EXPECT_TRUE(sw->state().checked);
    gui->mode_switch->click();
    // The same interface is asked again after the click, so the state has to be read live and not
    // remembered from the first query.
    EXPECT_FALSE(sw->state().checked);

    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(gui->progress);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->role(), QAccessible::ProgressBar);
    ASSERT_NE(bar->valueInterface(), nullptr);
    gui->progress->set(0.25);
    // Dividing by the maximum keeps the test independent of the scale the bar reports in: 25 of
    // 100 and 250 of 1000 both give 0.25.
    EXPECT_EQ(bar->valueInterface()->currentValue().toDouble() /
                  bar->valueInterface()->maximumValue().toDouble(),
              0.25);

    QAccessibleInterface* cancel = QAccessible::queryAccessibleInterface(gui->cancel_button);
    EXPECT_EQ(cancel->role(), QAccessible::Button);
    EXPECT_TRUE(cancel->state().disabled);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(gui->quality_menu)->role(),
              QAccessible::ComboBox);
}

TEST_F(WindowTest, MenusOfferOnlyTheirValuesInOrder) {
    open_window();
    EXPECT_EQ(items(gui->quality_menu), QStringList({"low", "medium", "high", "archive"}));
    EXPECT_EQ(items(gui->cookies_menu),
              QStringList({"none", "brave", "chrome", "chromium", "edge", "firefox", "opera",
                           "safari", "vivaldi", "whale"}));

    // Choosing by keyboard sets the variable.
    gui->quality_menu->setFocus();
    // The menu starts on medium, so one step down lands on high.
    QTest::keyClick(gui->quality_menu, Qt::Key_Down);
    EXPECT_EQ(gui->quality_var->get(), "high");
    // End jumps to the last entry, which checks a move over many entries as well as the single
    // step above.
    QTest::keyClick(gui->cookies_menu, Qt::Key_End);
    EXPECT_EQ(gui->cookies_var->get(), "whale");

    // A value that no menu offers is refused, and the menu keeps showing the old one.
    EXPECT_FALSE(gui->quality_var->set("ultra"));
    EXPECT_FALSE(gui->quality_var->set(""));
    EXPECT_EQ(gui->quality_var->get(), "high");
    // The binding works in both directions: a value offered by the menu and set from code is
    // accepted and moves the menu too.
    EXPECT_TRUE(gui->quality_var->set("archive"));
    EXPECT_EQ(gui->quality_menu->currentText(), "archive");
    // An editable box would let the user type a value outside the list.
    EXPECT_FALSE(gui->quality_menu->isEditable());
}

// Enter presses whichever button has the focus, a watched folder's too, as
// Space does; Ctrl+O is Browse and Ctrl+Q closes the window, but neither
// reaches past a box that holds the user.
TEST_F(WindowTest, EnterPressesTheFocusedButtonAndTheShortcutsWaitForBoxes) {
    open_window();
    // The answer is queued before the click because the folder dialog is answered from this queue
    // while the click is being handled.
    next_dirs.push_back(QString::fromStdString(work->path()));
    gui->watch_view->watch_button->click();
    ASSERT_EQ(gui->watch_list->size(), 1);
    ASSERT_TRUE(wait_for([&] { return gui->watch_view->row(0)->isVisible(); }));
    master->activateWindow();
    ASSERT_TRUE(wait_for([&] { return QApplication::activeWindow() == master.get(); }));

    // Every button of the window, the row's Stop Watching last (it goes with its row).
    std::vector<QPushButton*> buttons;
    // The search goes down through nested widgets, so buttons of panels and rows are found too.
    // Hidden or disabled ones, such as Cancel while nothing runs, cannot take the focus and are
    // left out.
    for (QPushButton* button : master->findChildren<QPushButton*>())
        if (button->isVisible() && button->isEnabled() &&
            button != gui->watch_view->row(0)->stop_button)
            buttons.push_back(button);
    buttons.push_back(gui->watch_view->row(0)->stop_button);
    // Guards against a loop that passes because the filter above left almost nothing to press.
    ASSERT_GE(buttons.size(), 6u);
    for (size_t i = 0; i < buttons.size(); ++i) {
        QPushButton* button = buttons[i];
        SCOPED_TRACE(button->text().toStdString());
        button->setFocus();
        ASSERT_TRUE(button->hasFocus());
        // A new spy for each button starts counting at zero, so the count below is for this one
        // key press.
        QSignalSpy clicked(button, &QAbstractButton::clicked);
        // The main Enter key and the one on the keypad are different key codes in Qt, so they take
        // turns: index 0 gets Return, index 1 the keypad's Enter.
        if (i % 2 == 0)
            QTest::keyClick(button, Qt::Key_Return);
        else
            QTest::keyClick(button, Qt::Key_Enter, Qt::KeypadModifier);
        // Exactly one click: a second handler for the same key would show up here as 2.
        EXPECT_EQ(clicked.count(), 1);
        // Options opens a window of its own: the main one is brought back.
        gui->options_panel->dialog->hide();
        master->activateWindow();
        ASSERT_TRUE(wait_for([&] { return QApplication::activeWindow() == master.get(); }));
    }
    // The key presses did real work: Stop Watching emptied the list, and Browse opened its dialog
    // once.
    EXPECT_EQ(gui->watch_list->size(), 0);
    EXPECT_EQ(file_dialogs, 1);
    // Enter elsewhere presses nothing.
    gui->url_entry->setFocus();
    QTest::keyClick(gui->url_entry, Qt::Key_Return);
    EXPECT_EQ(file_dialogs, 1);

    {
        QMessageBox box(QMessageBox::Information, "Box", "Held", QMessageBox::Ok, master.get());
        // Opened with show() rather than exec(), which would block here; the modality is set by
        // hand so that the box still holds back the main window.
        box.setWindowModality(Qt::ApplicationModal);
        box.show();
        ASSERT_TRUE(wait_for([&] { return QApplication::activeWindow() == &box; }));
        QTest::keyClick(&box, Qt::Key_O, Qt::ControlModifier);
        QTest::keyClick(&box, Qt::Key_Q, Qt::ControlModifier);
        // The count is still 1 and the window still open, so neither shortcut got past the box.
        // Leaving this scope destroys it, which lets the main window become active again.
        EXPECT_EQ(file_dialogs, 1);
        EXPECT_TRUE(master->isVisible());
    }
    master->activateWindow();
    ASSERT_TRUE(wait_for([&] { return QApplication::activeWindow() == master.get(); }));
    // The same keys now work, even with the focus in a text field.
    QTest::keyClick(gui->url_entry, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(file_dialogs, 2);
    // Ctrl+Q comes last because it closes the window the other checks need.
    QTest::keyClick(gui->url_entry, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(master->isVisible());
}

// Browse shows the files that a folder's scan takes, or every file, and
// opens where it last picked, in this window or the next; Select Directory
// opens in the output directory.
TEST_F(WindowTest, TheDialogsOfferTheScannedFilesAndOpenWhereTheUserWorks) {
    const std::string clips = *work / "clips", out = *work / "out";
    // The folders must really exist, as a missing one is not used as a starting place. The clip
    // itself is never written; its path is just the dialog's answer.
    std::filesystem::create_directories(clips);
    std::filesystem::create_directories(out);
    open_window();
    // One answer per click: cancel, pick, cancel. A dialog's start shows the picks made before it,
    // so only the third one opens in the clip's folder.
    next_files.push_back("");
    next_files.push_back(QString::fromStdString(clips + "/a.mp4"));
    next_files.push_back("");
    for (int i = 0; i < 3; ++i)
        gui->browse_button->click();
    ASSERT_EQ(file_dialog_asks.size(), 3u);
    QStringList patterns;
    // The filter text is compared as a whole, so the order of the three lists and of the names
    // inside them counts.
    for (const auto* names : {&video_extensions(), &sound_extensions(), &pcm_sound_extensions()})
        for (const std::string& name : *names)
            patterns << "*." + QString::fromStdString(name);
    EXPECT_EQ(file_dialog_asks[0].filters,
              (QStringList{"Video and sound files (" + patterns.join(' ') + ")", "All files (*)"}));
    // The patterns come from the program's own lists, so the comparison above would not notice an
    // extension dropped from them; these fixed names would.
    for (const char* ext : {"*.mp4", "*.mkv", "*.mts", "*.m4a", "*.flac", "*.wav"})
        EXPECT_TRUE(patterns.contains(ext)) << ext;
    EXPECT_EQ(file_dialog_asks[0].start_dir, "");
    EXPECT_EQ(file_dialog_asks[1].start_dir, "");
    EXPECT_EQ(file_dialog_asks[2].start_dir.toStdString(), clips);

    // No answer is queued for this click, so it chooses nothing and the second dialog starts where
    // the first did. The second picks the output folder, and the third opens there.
    gui->output_dir_button->click();
    next_dirs.push_back(QString::fromStdString(out));
    gui->output_dir_button->click();
    gui->output_dir_button->click();
    EXPECT_EQ(dir_dialog_starts, (std::vector<QString>{"", "", QString::fromStdString(out)}));

    // The next window opens there too; a folder gone since is no place to start.
    close_window();
    open_window();
    gui->browse_button->click();
    EXPECT_EQ(file_dialog_asks.back().start_dir.toStdString(), clips);
    // This remove() deletes a directory only when it is empty, which holds because no clip was
    // written into it.
    std::filesystem::remove(clips);
    gui->browse_button->click();
    EXPECT_EQ(file_dialog_asks.back().start_dir, "");
}

TEST_F(WindowTest, UrlEntryReadsEmptyWhilePlaceholderShows) {
    open_window();
    EXPECT_TRUE(gui->url_entry->text().isEmpty());
    // The placeholder is separate from the text, so typing starts from an empty field and nothing
    // of the hint mixes with the address.
    QTest::keyClicks(gui->url_entry, "https://example.invalid/v");
    EXPECT_EQ(gui->url_entry->text(), "https://example.invalid/v");
    gui->url_entry->selectAll();
    QTest::keyClick(gui->url_entry, Qt::Key_Delete);
    EXPECT_EQ(gui->url_entry->text(), "");
}

// Each dialog answer in turn; "" is a cancelled dialog.
struct DialogCase {
    // Also becomes the last part of the test's name, so it must be unique and made of letters,
    // digits or underscores.
    const char* name;
    QString label_before;
    // The button is pressed once for each entry, so the length also sets how many dialogs must
    // open.
    std::vector<QString> answers;
    QString label_after;
};

// Googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// DialogCase; otherwise a failure would print the raw bytes of the struct.
void PrintTo(const DialogCase& c, std::ostream* os) {
    *os << c.name;
}

// The fixture is already a test class, so the parameter comes through the interface class instead
// of a second test base.
class DialogAnswers : public GuiTest, public ::testing::WithParamInterface<DialogCase> {};

// Runs each case twice, first through Browse and the file label, then through Select Directory and
// the directory label, and checks that neither changes anything else.
TEST_P(DialogAnswers, BrowseAndSelectDirectorySetTheirLabelsOnly) {
    const DialogCase& c = GetParam();
    open_window();
    const QString url_before = gui->url_entry->text();

    gui->filepath_label->setText(c.label_before);
    for (const QString& a : c.answers)
        next_files.push_back(a);
    for (size_t i = 0; i < c.answers.size(); ++i)
        QTest::mouseClick(gui->browse_button, Qt::LeftButton);
    EXPECT_EQ(file_dialogs, int(c.answers.size()));
    EXPECT_EQ(gui->filepath_label->text(), c.label_after);
    EXPECT_EQ(gui->output_dir_path_label->text(), "No directory selected");

    // Using URL is a text of the file label alone, so for the directory those cases start from its
    // own placeholder.
    const QString dir_before =
        c.label_before == "Using URL" ? "No directory selected" : c.label_before;
    gui->output_dir_path_label->setText(dir_before);
    for (const QString& a : c.answers)
        next_dirs.push_back(a);
    for (size_t i = 0; i < c.answers.size(); ++i)
        QTest::mouseClick(gui->output_dir_button, Qt::LeftButton);
    EXPECT_EQ(dir_dialogs, int(c.answers.size()));
    // CancelKeepsUsingUrl expects the directory's placeholder to stay, while
    // ChoiceReplacesUsingUrl expects /v/local.webm here as well.
    const QString dir_after = c.label_after == "Using URL" ? dir_before : c.label_after;
    EXPECT_EQ(gui->output_dir_path_label->text(), dir_after);

    EXPECT_EQ(gui->url_entry->text(), url_before);
    EXPECT_EQ(gui->status_var->get(), "Ready");
    EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DialogAnswers,
    ::testing::Values(
        DialogCase{"Choice", "No file selected", {"/videos/a clip.mp4"}, "/videos/a clip.mp4"},
        DialogCase{"CancelKeepsPlaceholder", "No file selected", {""}, "No file selected"},
        DialogCase{
            "CancelKeepsEarlierChoice", "No file selected", {"/v/one.mkv", ""}, "/v/one.mkv"},
        DialogCase{"SecondChoiceReplacesFirst",
                   "No file selected",
                   {"/v/one.mkv", "/v/two.mov"},
                   "/v/two.mov"},
        DialogCase{"ChoiceReplacesUsingUrl", "Using URL", {"/v/local.webm"}, "/v/local.webm"},
        DialogCase{"CancelKeepsUsingUrl", "Using URL", {""}, "Using URL"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vc::test
