// SPDX-License-Identifier: GPL-3.0-or-later
// How the window looks: every control's edge stands out from the window
// behind it in both themes, read from the rendered pixels; long paths are
// shortened where they are painted, and the list of files has the room.

#include "gui_fixture.h"
#include "options_panel.h"
#include "queue.h"
#include "toolkit/appearance.h"
#include "toolkit/elided_label.h"
#include "toolkit/option_menu.h"
#include "toolkit/switch.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTest>
#include <QToolTip>
#include <array>
#include <cmath>
#include <filesystem>

namespace vc::test {
namespace {

// WCAG 2's relative luminance and contrast ratio.
double luminance(QRgb rgb) {
    auto channel = [](int c) {
        const double s = c / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) +
           0.0722 * channel(qBlue(rgb));
}

double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// On each side of box, at the middle of the side: the strongest contrast that
// the first pixels inside make with the pixel just outside, the background.
std::array<double, 4> edge_contrasts(const QImage& image, const QRect& box) {
    struct Side {
        QPoint outside, inward;
    };
    const QPoint c = box.center();
    const Side sides[] = {{{box.left() - 2, c.y()}, {1, 0}},
                          {{box.right() + 2, c.y()}, {-1, 0}},
                          {{c.x(), box.top() - 2}, {0, 1}},
                          {{c.x(), box.bottom() + 2}, {0, -1}}};
    std::array<double, 4> out{};
    for (size_t i = 0; i < 4; ++i) {
        const QRgb background = image.pixel(sides[i].outside);
        for (int step = 2; step <= 4; ++step)
            out[i] = std::max(out[i], contrast(background, image.pixel(sides[i].outside +
                                                                       step * sides[i].inward)));
    }
    return out;
}

class LookTest : public GuiTest {
protected:
    struct Control {
        std::string name;
        QRect box; // in the grabbed window's pixels
    };

    static QRect box_of(const QWidget* w, const QWidget* window, QRect inside) {
        return inside.translated(w->mapTo(window, QPoint()));
    }

    // Each control's edge against the window, at least 3:1 on every side.
    static void expect_edges_seen(QWidget* window, const std::vector<Control>& controls) {
        const QImage image = window->grab().toImage();
        ASSERT_EQ(image.size(), window->size()) << "a scaled grab";
        for (const Control& c : controls) {
            const std::array<double, 4> sides = edge_contrasts(image, c.box);
            const char* names[] = {"left", "right", "top", "bottom"};
            for (size_t i = 0; i < 4; ++i)
                EXPECT_GE(sides[i], 3.0) << c.name << ", " << names[i] << " edge";
        }
    }
};

TEST_F(LookTest, EveryControlsEdgeStandsOutInBothThemes) {
    open_window();
    const std::string a = *work / "a.mp4", b = *work / "b.mp4";
    write_file(a, "");
    write_file(b, "");
    gui->add_files({QString::fromStdString(a), QString::fromStdString(b)});
    ASSERT_TRUE(wait_for([&] { return gui->queue_view->isVisible(); }));
    gui->options_panel->button->click();
    OptionsDialog* dialog = gui->options_panel->dialog;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));

    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        if (!dark) {
            gui->mode_switch->select();
            gui->mode_switch->click();
        }
        ASSERT_EQ(toolkit::Appearance::appearance_mode(), dark ? "Dark" : "Light");
        // The switch off, as the light theme has it, and no focus ring anywhere.
        gui->mode_switch->deselect();
        master->setFocus();
        QApplication::processEvents();

        QWidget* w = master.get();
        std::vector<Control> controls = {
            {"switch", box_of(gui->mode_switch, w, gui->mode_switch->track_rect().toRect())},
            {"url field", box_of(gui->url_entry, w, gui->url_entry->rect())},
            {"quality menu", box_of(gui->quality_menu, w, gui->quality_menu->rect())},
            {"browser menu", box_of(gui->cookies_menu, w, gui->cookies_menu->rect())},
            {"target menu", box_of(gui->target_menu, w, gui->target_menu->rect())},
            {"list of files", box_of(gui->queue_view, w, gui->queue_view->rect())},
            {"Browse", box_of(gui->browse_button, w, gui->browse_button->rect())},
            {"Convert", box_of(gui->convert_button, w, gui->convert_button->rect())},
        };
        expect_edges_seen(w, controls);

        std::vector<Control> boxes;
        for (const QCheckBox* box : dialog->findChildren<QCheckBox*>()) {
            ASSERT_FALSE(box->isChecked());
            QStyleOptionButton option;
            option.initFrom(box);
            const QRect indicator =
                box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
            boxes.push_back({box->text().toStdString(), box_of(box, dialog, indicator)});
        }
        ASSERT_EQ(boxes.size(), 5u);
        boxes.push_back({"deinterlacing menu",
                         box_of(dialog->deinterlace, dialog, dialog->deinterlace->rect())});
        expect_edges_seen(dialog, boxes);
    }
}

// A path too long for its strip shows its start and its end around "…",
// while the label's text, which Convert reads, the tooltip and the
// accessible description keep it whole.
TEST_F(LookTest, ALongPathIsShortenedInItsMiddleAndKeptWhole) {
    const std::string base = *work / "Projects 2024/Anna and Ben";
    const std::string dir = base + "/Exports for the editor - the wedding - first and final cut";
    std::filesystem::create_directories(dir);
    const QString file = QString::fromStdString(make_clip(
        base + "/24-06-15 Wedding ceremony - camera A - full unedited take from the drone.mp4"));
    open_window();
    next_files.push_back(file);
    QTest::mouseClick(gui->browse_button, Qt::LeftButton);
    next_dirs.push_back(QString::fromStdString(dir));
    QTest::mouseClick(gui->output_dir_button, Qt::LeftButton);
    QApplication::processEvents();

    struct Case {
        QLabel* label;
        QString path;
        QString end;
    };
    for (const Case& c : {Case{gui->filepath_label, file, "drone.mp4"},
                          Case{gui->output_dir_path_label, QString::fromStdString(dir), "cut"}}) {
        SCOPED_TRACE(c.path.toStdString());
        auto* label = qobject_cast<toolkit::ElidedLabel*>(c.label);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), c.path);
        const QString shown = label->shown_text();
        ASSERT_EQ(shown.count(QChar(0x2026)), 1) << shown.toStdString();
        const QString head = shown.section(QChar(0x2026), 0, 0);
        const QString tail = shown.section(QChar(0x2026), 1);
        EXPECT_GT(head.size(), 10);
        EXPECT_TRUE(c.path.startsWith(head)) << shown.toStdString();
        EXPECT_TRUE(c.path.endsWith(tail)) << shown.toStdString();
        EXPECT_TRUE(tail.endsWith(c.end)) << shown.toStdString();
        EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());

        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(label);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(QAccessible::Name), c.path);
        EXPECT_EQ(a->text(QAccessible::Description), c.path);
        const QPoint at = label->rect().center();
        QHelpEvent tip(QEvent::ToolTip, at, label->mapToGlobal(at));
        QApplication::sendEvent(label, &tip);
        EXPECT_EQ(QToolTip::text(), c.path);
        QToolTip::hideText();
    }

    // A text that fits shows as it is, with nothing more to tell.
    auto* label = static_cast<toolkit::ElidedLabel*>(gui->filepath_label);
    label->setText("No file selected");
    EXPECT_EQ(label->shown_text(), "No file selected");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Description), "");
}

// The list of files reaches from Cancel down to the bar: five rows at the
// first size, more as the window grows, and a few even at the smallest.
TEST_F(LookTest, TheListOfFilesTakesTheSpareHeight) {
    open_window();
    QStringList files;
    for (int i = 0; i < 12; ++i) {
        files << QString::fromStdString(*work / ("clip " + std::to_string(i) + ".mp4"));
        write_file(files.back().toStdString(), "");
    }
    gui->add_files(files);
    ASSERT_TRUE(wait_for([&] { return gui->queue_view->isVisible(); }));
    QApplication::processEvents();
    auto rows_shown = [&] {
        int shown = 0;
        for (int row = 0; row < gui->file_queue->size(); ++row)
            shown += gui->queue_view->viewport()->rect().contains(
                gui->queue_view->visualRect(gui->file_queue->index(row)));
        return shown;
    };
    auto list_bottom = [&] {
        return gui->queue_view->mapTo(master.get(), QPoint(0, gui->queue_view->height())).y();
    };
    ASSERT_EQ(master->size(), QSize(450, 700));
    EXPECT_GE(rows_shown(), 5);
    EXPECT_EQ(list_bottom() + 10, gui->progress->geometry().top());

    const int height = gui->queue_view->height();
    master->resize(450, 900);
    ASSERT_TRUE(wait_for([&] { return gui->queue_view->height() == height + 200; }))
        << gui->queue_view->height();
    EXPECT_GE(rows_shown(), 10);

    master->resize(100, 100);
    ASSERT_TRUE(wait_for([&] { return master->size() == master->minimumSize(); }));
    QApplication::processEvents();
    EXPECT_GE(rows_shown(), 3);
    EXPECT_EQ(list_bottom() + 10, gui->progress->geometry().top());
}

} // namespace
} // namespace vc::test
