// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The editor's options in the window: the "Options..." button on the Target
// row, the dialog with the controls that the command line's flags are, the
// hint line under the chosen file, and the choices the window remembers
// between starts (choices.h).

#include "choices.h"
#include "utils.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace vc {

class VideoConverterGUI;

namespace toolkit {
class GuiQueue;
}

// The controls, in the command line's order; every change applies at once.
class OptionsDialog : public QDialog {
public:
    explicit OptionsDialog(QWidget* parent);
    EditorOptions options() const;
    void set_options(const EditorOptions& options);
    // Runs after each change that the user makes.
    std::function<void()> on_change;

    QCheckBox* all_audio;
    QCheckBox* audio_24;
    QCheckBox* keep_10bit;
    QComboBox* deinterlace;
    QCheckBox* strip_metadata;
    QCheckBox* skip_existing;
    // Automatic, then 1, 2, 3...
    QComboBox* files_at_once;
};

class OptionsPanel {
public:
    // The hint line, made here for the window to place.
    explicit OptionsPanel(VideoConverterGUI& gui);
    ~OptionsPanel();
    OptionsPanel(const OptionsPanel&) = delete;
    OptionsPanel& operator=(const OptionsPanel&) = delete;

    // Made where it is called, so that Tab reaches it in the window's order.
    QPushButton* make_button();
    // Puts the remembered choices into the window's controls; from then on
    // each change is remembered.
    void restore();
    // Remembers the window's choices now; one warning at most if it cannot.
    void save();

    EditorOptions options() const { return dialog->options(); }
    // Given to the chosen file's probe: its facts reach the hint line.
    std::function<void(const SourceProbe&)> probe_watcher(const QString& path);
    // No file alone is chosen: no hint.
    void forget_file();

    QLabel* hint;
    OptionsDialog* dialog;
    QPushButton* button = nullptr;

private:
    void update_hint();

    VideoConverterGUI& gui_;
    std::string file_;
    bool restored_ = false;
    bool save_warned_ = false;
    std::string hint_path_;
    std::optional<nlohmann::json> hint_info_;
    // The context of every connection: none outlives the panel.
    std::unique_ptr<QObject> context_;
    // Carries the probe's facts to the GUI thread.
    std::unique_ptr<toolkit::GuiQueue> arrivals_;
};

} // namespace vc
