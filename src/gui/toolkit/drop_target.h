// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Drag and drop onto a window: local video files, one local directory, or one
// web address (http or https, as text or in a URI list). Anything else is
// refused while it is dragged, so the pointer shows that it cannot be dropped.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QMimeData;
class QWidget;

namespace vc::toolkit {

struct Drop {
    enum class Kind { None, VideoFile, Directory, WebAddress };
    Kind kind = Kind::None;
    QString text;      // the local path, or the address; the first file of several
    QStringList files; // every file, for VideoFile
};

// What the data of a drag would give; Kind::None when it is refused.
Drop classify_drop(const QMimeData* data);

// Accepts the drags that classify_drop takes, always as a copy (a move would
// let the source delete its file), and hands each drop to the handler. Owned by
// the caller; the widget stops asking it once it is gone.
class DropTarget : public QObject {
    Q_OBJECT
public:
    DropTarget(QWidget* widget, std::function<void(const Drop&)> on_drop);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(const Drop&)> on_drop_;
};

} // namespace vc::toolkit
