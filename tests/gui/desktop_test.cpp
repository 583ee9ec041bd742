// SPDX-License-Identifier: GPL-3.0-or-later
// The window on a desktop: drops of files, folders and web addresses, the
// percentage on the bar, and sizes from the minimum up.

#include "gui_fixture.h"
#include "toolkit/appearance.h"
#include "toolkit/option_menu.h"
#include "toolkit/progress_bar.h"
#include "toolkit/switch.h"
#include "toolkit/text_variable.h"

#include <QApplication>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <filesystem>

namespace vc::test {
namespace {

using Bar = toolkit::ProgressBar;

// What the three choice controls hold.
struct Choices {
    // These are the texts on screen, not the stored paths: after a drop of two files, file holds
    // "2 files selected".
    QString file, url, dir;
    bool operator==(const Choices&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison of Choices fails, so it has
// to stay in the same namespace as the struct. Without it the failure would not show the three
// texts in readable form.
void PrintTo(const Choices& c, std::ostream* os) {
    *os << "{file '" << c.file.toStdString() << "', url '" << c.url.toStdString() << "', dir '"
        << c.dir.toStdString() << "'}";
}

// The answer to a drag as its source would see it. A refused drag keeps IgnoreAction, so action
// means something only when accepted is true.
struct DragResult {
    bool accepted = false;
    Qt::DropAction action = Qt::IgnoreAction;
};

// Drags data onto a widget and drops it there, as the platform's drag code
// delivers it: enter, move, then the drop.
DragResult drag_and_drop(QWidget* target, const QMimeData& data,
                         Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction) {
    // The position is in the target's own coordinates. sendEvent delivers at once, so each event's
    // accepted flag is final when the call returns.
    const QPoint pos = target->rect().center();
    QDragEnterEvent enter(pos, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(pos, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    // The move and the drop are sent even after a refused enter. A refusal must therefore hold
    // through all three events, and an acceptance must not be withdrawn halfway.
    EXPECT_EQ(move.isAccepted(), enter.isAccepted());
    QDropEvent drop(QPointF(pos), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    EXPECT_EQ(drop.isAccepted(), enter.isAccepted());
    // The action is read from the enter event. An event nobody accepted can still carry a proposed
    // action, so a refusal is reported as IgnoreAction instead.
    return {enter.isAccepted(), enter.isAccepted() ? enter.dropAction() : Qt::IgnoreAction};
}

// The control a drop should fill. Refused means that none of the three may change.
enum class Target { File, Url, Dir, Refused };

// One row of the table below. expected is called only when target names a control, which is why
// the Refused rows can pass nullptr; a null function called for any other target would throw.
struct DropCase {
    const char* name;
    // Fills the mime data; may make files in the test's directory.
    std::function<void(QMimeData&, const TempDir&)> make;
    Target target;
    // The text that lands in the control (a path relative to the test's directory).
    std::function<QString(const TempDir&)> expected;
    // What the drag source offers. It stands last with a default, so only the rows about link-only
    // and move-only sources need to spell it out.
    Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
};

// Keeps the printed parameter to the case's name; the function members have no useful printed
// form.
void PrintTo(const DropCase& c, std::ostream* os) {
    *os << c.name;
}

// Builds the file: address a file manager would put in a drag; fromLocalFile also copes with names
// that hold spaces, such as "holiday clip.mp4".
QUrl local(const TempDir& w, const std::string& name) {
    return QUrl::fromLocalFile(QString::fromStdString(w / name));
}

// The same path as plain text, the form in which the controls show it.
QString in(const TempDir& w, const std::string& name) {
    return QString::fromStdString(w / name);
}

class DropTest : public GuiTest, public ::testing::WithParamInterface<DropCase> {
protected:
    // Reads the widgets afresh on each call, so a copy taken before the drop can be compared with
    // one taken after it.
    Choices choices() const {
        return {gui->filepath_label->text(), gui->url_entry->text(),
                gui->output_dir_path_label->text()};
    }
};

TEST_P(DropTest, FillsTheRightControlOrChangesNothing) {
    const DropCase& c = GetParam();
    // The drag events keep only a pointer to this object, so it must outlive the whole drag. Its
    // files are made before the window opens.
    QMimeData data;
    c.make(data, *work);
    open_window();
    // Earlier choices, so that a refused drop shows it changed nothing.
    gui->filepath_label->setText("/earlier/clip.mp4");
    gui->url_entry->setText("https://example.com/earlier");
    gui->output_dir_path_label->setText("/earlier/out");
    Choices expected = choices();
    switch (c.target) {
    case Target::File:
        expected.file = c.expected(*work);
        break;
    case Target::Url:
        expected.url = c.expected(*work);
        break;
    case Target::Dir:
        expected.dir = c.expected(*work);
        break;
    case Target::Refused:
        break;
    }

    const DragResult result = drag_and_drop(master.get(), data, c.actions);
    EXPECT_EQ(result.accepted, c.target != Target::Refused);
    if (result.accepted) { // never a move: the source would delete its file
        // LinkAction has to be allowed because one case offers nothing else.
        EXPECT_TRUE(result.action == Qt::CopyAction || result.action == Qt::LinkAction);
    }
    EXPECT_EQ(choices(), expected);
    // Holds for refused drops as well: a refusal leaves no message in the status line, and no drop
    // opens a file or folder dialog.
    EXPECT_EQ(gui->status_var->get(), "Ready");
    EXPECT_EQ(file_dialogs + dir_dialogs, 0);
}

// Each row becomes its own test, named after its first field by the function at the end.
// GoogleTest needs those names to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, DropTest,
    ::testing::Values(
        DropCase{"VideoFile",
                 [](QMimeData& d, const TempDir& w) {
                     make_clip(w / "holiday clip.mp4");
                     d.setUrls({local(w, "holiday clip.mp4")});
                 },
                 Target::File, [](const TempDir& w) { return in(w, "holiday clip.mp4"); }},
        DropCase{"MatroskaVideoWithoutSound",
                 [](QMimeData& d, const TempDir& w) {
                     make_clip(w / "take.mkv", {.audio = false, .extension = "mkv"});
                     d.setUrls({local(w, "take.mkv")});
                 },
                 Target::File, [](const TempDir& w) { return in(w, "take.mkv"); }},
        DropCase{"VideoKnownByItsContentAlone",
                 [](QMimeData& d, const TempDir& w) {
                     // The copy has the clip's bytes but no extension, so accepting it cannot
                     // depend on the file name.
                     std::filesystem::copy_file(make_clip(w / "c.mp4"), w / "no-extension");
                     d.setUrls({local(w, "no-extension")});
                 },
                 Target::File, [](const TempDir& w) { return in(w, "no-extension"); }},
        DropCase{"LinkOnlyVideoFile",
                 [](QMimeData& d, const TempDir& w) {
                     make_clip(w / "in.mp4");
                     d.setUrls({local(w, "in.mp4")});
                 },
                 Target::File, [](const TempDir& w) { return in(w, "in.mp4"); }, Qt::LinkAction},
        DropCase{"SoundAloneWithAVideo",
                 [](QMimeData& d, const TempDir& w) {
                     // An audio-only file made from a 0.3 second sine tone. It comes first in the
                     // list, ahead of the real video, and both must count towards "2 files
                     // selected".
                     run_capture({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=d=0.3",
                                  "-c:a", "aac", w / "song.m4a"});
                     make_clip(w / "a.mp4");
                     d.setUrls({local(w, "song.m4a"), local(w, "a.mp4")});
                 },
                 Target::File, [](const TempDir&) { return QString("2 files selected"); }},
        DropCase{"Directory",
                 [](QMimeData& d, const TempDir& w) {
                     std::filesystem::create_directories(w / "out dir");
                     d.setUrls({local(w, "out dir")});
                 },
                 Target::Dir, [](const TempDir& w) { return in(w, "out dir"); }},
        DropCase{"HttpsAddressInAUriList",
                 [](QMimeData& d, const TempDir&) {
                     d.setUrls({QUrl("https://example.com/watch?v=abc")});
                     // The same address is offered both as a URL and as text; it must land in the
                     // field once.
                     d.setText("https://example.com/watch?v=abc");
                 },
                 Target::Url,
                 [](const TempDir&) { return QString("https://example.com/watch?v=abc"); }},
        DropCase{"HttpAddressAsText",
                 [](QMimeData& d, const TempDir&) { d.setText("  http://127.0.0.1:8000/v.mp4\n"); },
                 Target::Url,
                 [](const TempDir&) { return QString("http://127.0.0.1:8000/v.mp4"); }},
        DropCase{"TextFile",
                 [](QMimeData& d, const TempDir& w) {
                     write_file(w / "notes.txt", "not a video\n");
                     d.setUrls({local(w, "notes.txt")});
                 },
                 Target::Refused, nullptr},
        DropCase{"MissingFile",
                 [](QMimeData& d, const TempDir& w) { d.setUrls({local(w, "gone.mp4")}); },
                 Target::Refused, nullptr},
        DropCase{"TwoVideoFiles",
                 [](QMimeData& d, const TempDir& w) {
                     make_clip(w / "a.mp4");
                     make_clip(w / "b.mp4");
                     d.setUrls({local(w, "a.mp4"), local(w, "b.mp4")});
                 },
                 Target::File, [](const TempDir&) { return QString("2 files selected"); }},
        DropCase{"VideoFileAndTextFile",
                 [](QMimeData& d, const TempDir& w) {
                     // One unsuitable file refuses the whole drop: the valid clip beside it is not
                     // picked out.
                     make_clip(w / "a.mp4");
                     write_file(w / "notes.txt", "not a video\n");
                     d.setUrls({local(w, "a.mp4"), local(w, "notes.txt")});
                 },
                 Target::Refused, nullptr},
        DropCase{"MoveOnlyVideoFile",
                 [](QMimeData& d, const TempDir& w) {
                     // The clip itself is acceptable, as in the first case; the offer of a move
                     // alone is what makes the drop refused.
                     make_clip(w / "in.mp4");
                     d.setUrls({local(w, "in.mp4")});
                 },
                 Target::Refused, nullptr, Qt::MoveAction},
        DropCase{"FtpAddress",
                 [](QMimeData& d, const TempDir&) { d.setUrls({QUrl("ftp://example.com/v.mp4")}); },
                 Target::Refused, nullptr},
        DropCase{"AddressWithoutHostAsText",
                 [](QMimeData& d, const TempDir&) { d.setText("https://"); }, Target::Refused,
                 nullptr},
        DropCase{"TwoAddressesAsText",
                 [](QMimeData& d, const TempDir&) {
                     d.setText("https://example.com/a\nhttps://example.com/b");
                 },
                 Target::Refused, nullptr},
        DropCase{"LocalPathAsText",
                 [](QMimeData& d, const TempDir& w) {
                     // The file really exists, so the refusal comes from the path being given as
                     // text and not from a missing file.
                     make_clip(w / "in.mp4");
                     d.setText(in(w, "in.mp4"));
                 },
                 Target::Refused, nullptr},
        DropCase{"PlainWords", [](QMimeData& d, const TempDir&) { d.setText("hello world"); },
                 Target::Refused, nullptr},
        DropCase{"Picture",
                 [](QMimeData& d,
                    const TempDir&) { d.setImageData(QImage(4, 4, QImage::Format_RGB32)); },
                 Target::Refused, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

class WindowDropTest : public GuiTest {};

// The URL field takes part in the window's rule instead of inserting dropped
// text at its cursor.
TEST_F(WindowDropTest, DropsOnTheUrlFieldFollowTheWindowsRule) {
    make_clip(*work / "in.mp4");
    open_window();
    // Old text makes a plain insertion visible: it would leave a mixture of both addresses instead
    // of the new one alone.
    gui->url_entry->setText("https://example.com/old");

    QMimeData address;
    address.setText("https://example.com/new");
    EXPECT_TRUE(drag_and_drop(gui->url_entry, address).accepted);
    EXPECT_EQ(gui->url_entry->text(), "https://example.com/new");

    QMimeData file;
    file.setUrls({local(*work, "in.mp4")});
    // The file goes to the file label although it was dropped on the URL field; the kind of data
    // decides, not the place.
    EXPECT_TRUE(drag_and_drop(gui->url_entry, file).accepted);
    EXPECT_EQ(gui->url_entry->text(), "https://example.com/new");
    EXPECT_EQ(gui->filepath_label->text(), in(*work, "in.mp4"));

    QMimeData words;
    words.setText("hello");
    EXPECT_FALSE(drag_and_drop(gui->url_entry, words).accepted);
    EXPECT_EQ(gui->url_entry->text(), "https://example.com/new");
}

// A dropped file and folder are what Convert reads, as after Browse.
TEST_F(WindowDropTest, DroppedChoicesStartAJob) {
    make_clip(*work / "in.mp4");
    std::filesystem::create_directories(*work / "out");
    open_window();
    QMimeData file, dir;
    file.setUrls({local(*work, "in.mp4")});
    dir.setUrls({local(*work, "out")});
    drag_and_drop(master.get(), file);
    drag_and_drop(master.get(), dir);
    QTest::mouseClick(gui->convert_button, Qt::LeftButton);
    EXPECT_TRUE(boxes.empty());
    // mouseClick runs the button's handler before it returns, so this is the state right after the
    // click.
    EXPECT_EQ(gui->status_var->get(), "Starting...");
    // A real conversion runs here, hence the long limit. The assertion must stop the test on a
    // timeout, since boxes[0] would not exist.
    ASSERT_TRUE(wait_for([&] { return boxes.size() == 1; }, std::chrono::seconds(60)));
    EXPECT_EQ(boxes[0].title, "Success");
    EXPECT_TRUE(path_exists(*work / "out/in_DR_compatible.mov"));
}

// The percentage: whole percents, rounded down, only while the text is shown
// and the bar is determinate.
TEST(BarText, PercentageOnlyWhenShownAndDeterminate) {
    struct Case {
        Bar::Mode mode;
        bool shown;
        double value;
        const char* text;
    };
    // 0.999 is the case that tells rounding down from rounding to nearest: it must read 99%, so
    // that 100% appears only at the full value.
    const Case cases[] = {
        {Bar::Mode::Determinate, true, 0.0, "0%"},    {Bar::Mode::Determinate, true, 0.25, "25%"},
        {Bar::Mode::Determinate, true, 0.999, "99%"}, {Bar::Mode::Determinate, true, 1.0, "100%"},
        {Bar::Mode::Determinate, false, 0.5, ""},     {Bar::Mode::Indeterminate, true, 0.5, ""},
        {Bar::Mode::Indeterminate, false, 0.5, ""},
    };
    for (const Case& c : cases) {
        Bar bar;
        bar.resize(300, bar.sizeHint().height());
        bar.configure_mode(c.mode);
        bar.set(c.value);
        bar.setTextVisible(c.shown);
        if (c.mode == Bar::Mode::Indeterminate)
            bar.start();
        EXPECT_EQ(bar.text(), c.text) << int(c.mode) << c.shown << c.value;

        // The number is painted at the bar's right end, in the theme's text colour.
        const QImage image = bar.grab().toImage();
        // Taken from the current theme, so the search follows whichever theme is active.
        const QColor ink = toolkit::Appearance::current_theme().color("text");
        int ink_pixels = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = image.width() - 40; x < image.width(); ++x) {
                const QColor px = image.pixelColor(x, y);
                // Adds one for each pixel whose red, green and blue differences from the text
                // colour sum to less than 60. The margin tolerates smoothed glyph edges; an ink of
                // (20, 20, 20) matches (35, 35, 35), a sum of 45, but not (40, 40, 40), which is
                // exactly 60.
                ink_pixels += std::abs(px.red() - ink.red()) + std::abs(px.green() - ink.green()) +
                                  std::abs(px.blue() - ink.blue()) <
                              60;
            }
        }
        // An empty expected text demands no ink at all in the last 40 columns; any other needs at
        // least one matching pixel.
        EXPECT_EQ(ink_pixels > 0, *c.text != '\0') << int(c.mode) << c.shown << c.value;
    }
}

// Sizes from the minimum up keep the packing rules, every control at its
// natural height and width, and every fixed text whole.
class WindowSizeTest : public GuiTest {};

TEST_F(WindowSizeTest, EverySizeKeepsTheLayoutAndTheTextsReadable) {
    open_window();
    const QSize min = master->minimumSize();
    ASSERT_FALSE(min.isEmpty());
    // The minimum must fit within 450x700, so that size in the list below is applied as it stands.
    EXPECT_LE(min.width(), 450);
    EXPECT_LE(min.height(), 700);

    // Listed from top to bottom, and the order matters: the loop below requires each widget to
    // start no higher than the end of the one before. The cookies label and menu share rows with
    // the quality ones and are checked separately.
    const QWidget* top[] = {gui->mode_switch,
                            gui->label,
                            gui->filepath_label,
                            gui->browse_button,
                            gui->url_label,
                            gui->url_entry,
                            gui->quality_label,
                            gui->quality_menu,
                            gui->output_dir_label,
                            gui->output_dir_button,
                            gui->output_dir_path_label,
                            gui->convert_button,
                            gui->cancel_button};
    const QStringList statuses = {"Starting...",
                                  "Downloading video...",
                                  "Converting video...",
                                  "Conversion successful!",
                                  "Cancellation requested...",
                                  "Error: Conversion failed. Check logs for details."};

    const QSize sizes[] = {min,        {min.width(), 900}, {800, min.height()},
                           {450, 700}, {1000, 1000},       {100, 100}};
    for (const QSize& asked : sizes) {
        master->resize(asked);
        const QSize size = asked.expandedTo(min); // smaller asks stop at the minimum
        // Resizing and layout may finish only after events are processed, so wait for the status
        // label to settle 10 pixels above the bottom edge. QRect::bottom() is the last row inside,
        // hence the + 1: at height 700 it must be 689.
        ASSERT_TRUE(wait_for([&] {
            return master->size() == size &&
                   gui->status_label->geometry().bottom() + 1 + 10 == size.height();
        })) << asked.width()
            << "x" << asked.height();
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));

        int previous_bottom = 0;
        for (const QWidget* w : top) {
            EXPECT_GE(w->geometry().top(), previous_bottom) << w->metaObject()->className();
            EXPECT_GE(w->height(), w->sizeHint().height()) << w->metaObject()->className();
            // The natural width is capped at the window's, so a widget that would like more room
            // than there is does not fail here.
            EXPECT_GE(w->width(), std::min(w->sizeHint().width(), size.width()));
            EXPECT_GE(w->geometry().left(), 0);
            EXPECT_LE(w->geometry().right(), size.width() - 1);
            // The first row below this widget, so neighbours may touch but not overlap.
            previous_bottom = w->geometry().bottom() + 1;
        }
        // The browser's label and menu at the right of the quality's.
        for (const auto& [left, right] :
             {std::pair<QWidget*, QWidget*>{gui->quality_label, gui->cookies_label},
              std::pair<QWidget*, QWidget*>{gui->quality_menu, gui->cookies_menu}}) {
            EXPECT_EQ(right->geometry().top(), left->geometry().top());
            EXPECT_GT(right->geometry().left(), left->geometry().right());
            EXPECT_GE(right->width(), right->sizeHint().width());
            EXPECT_LE(right->geometry().right(), size.width() - 1);
        }
        // Status lowest with the window's margin, bar just above it, the spare
        // space between Cancel and the bar.
        EXPECT_EQ(gui->status_label->geometry().bottom() + 1 + 10, size.height());
        // The bar ends 15 pixels above the status label: with the label's top at 660, the bar's
        // last row is 644.
        EXPECT_EQ(gui->progress->geometry().bottom() + 1 + 10 + 5,
                  gui->status_label->geometry().top());
        const int spare =
            gui->progress->geometry().top() - (gui->cancel_button->geometry().bottom() + 1 + 5);
        // At the minimum height nothing is left over, and every extra pixel of height must appear
        // in this one gap. A window 100 pixels taller than the minimum gives a spare of exactly
        // 100, which fails if anything above Cancel stretches.
        EXPECT_EQ(spare, size.height() - min.height());
        // A margin of 10 pixels on each side: 430 in a window 450 wide.
        EXPECT_EQ(gui->progress->width(), size.width() - 20);

        // Measures each message with the label's font without showing it, so no job has to run to
        // reach these states.
        for (const QString& s : statuses)
            EXPECT_LE(gui->status_label->fontMetrics().horizontalAdvance(s),
                      gui->status_label->width())
                << s.toStdString();
        for (const QLabel* l : {gui->filepath_label, gui->output_dir_path_label})
            EXPECT_LE(l->fontMetrics().horizontalAdvance(l->text()), l->width())
                << l->text().toStdString();
        EXPECT_GE(gui->url_entry->width(),
                  gui->url_entry->fontMetrics().horizontalAdvance("https://..."));
    }
}

} // namespace
} // namespace vc::test
