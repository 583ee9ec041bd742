// SPDX-License-Identifier: GPL-3.0-or-later
// Every text of the window shows whole at the window's default size, in the
// language that LANG names: ctest runs this program once per language of
// po/LINGUAS, and once in English. Fonts are the machine's; Chinese, Japanese
// and Korean are measured with a font that has their glyphs.

#include "gui_fixture.h"
#include "options_panel.h"
#include "toolkit/switch.h"
#include "watch_list.h"
#include "watch_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

namespace vc::test {
namespace {

// What of a control's text does not show: its natural size beyond its own, or
// its place beyond its window's.
std::vector<std::string> cut_texts(QWidget* window) {
    std::vector<std::string> cut;
    auto describe = [](QWidget* w, const QString& text, const QSize& wanted) {
        return "'" + text.toStdString() + "' (" + w->metaObject()->className() + ") needs " +
               std::to_string(wanted.width()) + "x" + std::to_string(wanted.height()) + ", has " +
               std::to_string(w->width()) + "x" + std::to_string(w->height());
    };
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window))
            continue;
        QString text;
        QSize wanted;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            text = label->text();
            wanted = label->wordWrap()
                         ? QSize(label->width(), label->heightForWidth(label->width()))
                         : label->sizeHint();
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            text = button->text();
            wanted = button->sizeHint();
        } else if (auto* menu = qobject_cast<QComboBox*>(w)) {
            text = menu->currentText();
            wanted = menu->sizeHint();
        } else {
            continue;
        }
        if (text.isEmpty())
            continue;
        if (wanted.width() > w->width() || wanted.height() > w->height())
            cut.push_back(describe(w, text, wanted));
        const QRect place(w->mapTo(window, QPoint(0, 0)), w->size());
        if (!window->rect().contains(place))
            cut.push_back("'" + text.toStdString() + "' reaches beyond its window");
    }
    return cut;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines)
        out += "\n  " + line;
    return out;
}

class TextsFit : public GuiTest {
protected:
    // What is cut once the window has taken in its last change: growing to
    // fit takes a turn or two of the event loop.
    std::string cut_once_laid_out(QWidget* window) {
        wait_for([&] { return cut_texts(window).empty(); }, std::chrono::seconds(5));
        return joined(cut_texts(window));
    }
};

TEST_F(TextsFit, EveryLabelButtonAndMenuShowsWhole) {
    const char* lang = std::getenv("LANG");
    SCOPED_TRACE(lang ? lang : "LANG unset");
    const std::string source = make_source(*work / "shot.mov", kDeepInterlaced, 2);
    open_window();
    EXPECT_EQ(cut_once_laid_out(master.get()), "") << "at the start";

    gui->add_files({QString::fromStdString(source)});
    ASSERT_TRUE(wait_for([&] { return gui->options_panel->hint->isVisible(); }));
    EXPECT_EQ(cut_once_laid_out(master.get()), "") << "with a file's hint";

    // A watched folder's row, waiting, below the rest.
    const std::string folder = *work / "in";
    std::filesystem::create_directories(folder);
    const ScopedEnv cli{"VC_CLI", VC_CLI};
    next_dirs.push_back(QString::fromStdString(folder));
    QTest::mouseClick(gui->watch_view->watch_button, Qt::LeftButton);
    ASSERT_EQ(gui->watch_list->size(), 1);
    ASSERT_TRUE(wait_for([&] {
        return gui->watch_view->row(0)->isVisible() && gui->watch_list->pid(0) > 0 &&
               gui->watch_view->row(0)->login_switch->isEnabled();
    }));
    const QWidget* row = gui->watch_view->row(0);
    auto row_in_view = [&] {
        const QRect place(row->mapTo(gui->watch_view->viewport(), QPoint(0, 0)), row->size());
        return gui->watch_view->viewport()->rect().contains(place);
    };
    wait_for(row_in_view, std::chrono::seconds(5));
    EXPECT_TRUE(row_in_view()) << "the watched folder's row is cut by its view";
    EXPECT_EQ(cut_once_laid_out(master.get()), "") << "with a watched folder";
    gui->watch_list->stop(0);

    gui->options_panel->button->click();
    OptionsDialog* dialog = gui->options_panel->dialog;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_LE(dialog->width(), master->width()) << "the options are wider than the window";
    EXPECT_EQ(cut_once_laid_out(dialog), "") << "in the options";
    dialog->close();
}

// Not part of the suite: VC_SCREENSHOT_TESTS=gui_fit_tests
// VC_SCREENSHOTS='TextsFit.DISABLED_*' tests/gui/screenshots.sh runs it on an X
// server, in the language of LANG, and saves docs/window-<language>.png: the
// window with a chosen file's hint.
TEST_F(TextsFit, DISABLED_Screenshot) {
    const char* dir = std::getenv("VC_SCREENSHOT_DIR");
    const char* lang = std::getenv("LANG");
    if (!dir || !lang || QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "set VC_SCREENSHOT_DIR and LANG and run on an X server";
    // pt_BR and zh_CN keep their country; the others are named by language.
    std::string name = std::string(lang).substr(0, std::string(lang).find('.'));
    if (name != "pt_BR" && name != "zh_CN")
        name = name.substr(0, name.find('_'));
    const std::string source = make_source(*work / "interview.mov", kDeepInterlaced, 2);
    open_window();
    master->move(0, 0);
    gui->add_files({QString::fromStdString(source)});
    ASSERT_TRUE(wait_for([&] { return gui->options_panel->hint->isVisible(); }));
    QTest::qWait(200);
    save_screen(QRect(0, 0, master->width(), master->height()),
                std::string(dir) + "/window-" + name + ".png");
}

} // namespace
} // namespace vc::test
