// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/drop_target.h"

#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QUrl>
#include <QWidget>

namespace vc::toolkit {

namespace {

// Turns drag data into a Drop and feeds accepted drops to a handler. The event filter runs
// classify_drop on every enter, move and drop event; that splits the data into URLs or plain text
// and sends each URL through classify_url, which tells web addresses, directories and media files
// apart. A Drop of kind None at any stage means refusal. The classification keeps no state, so
// each event is judged afresh.
bool is_web_address(const QUrl& url) {
    return url.isValid() && (url.scheme() == "http" || url.scheme() == "https") &&
           !url.host().isEmpty();
}

// A video, or sound alone, which becomes a file of sound.
bool is_video(const QString& path) {
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    auto media = [](const QString& name) {
        return name.startsWith("video/") || name.startsWith("audio/");
    };
    if (media(type.name()))
        return true;
    // A type with another prefix still counts when it inherits from a video or audio type.
    for (const QString& parent : type.allAncestors()) {
        if (media(parent))
            return true;
    }
    return false;
}

Drop classify_url(const QUrl& url) {
    // Fully encoded, so a space in the address comes out as %20.
    if (is_web_address(url))
        return {Drop::Kind::WebAddress, url.toString(QUrl::FullyEncoded), {}};
    if (!url.isLocalFile())
        return {};
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    if (info.isDir())
        return {Drop::Kind::Directory, path, {}};
    // isFile() comes first, so pipes and devices are refused before their type is looked up.
    if (info.isFile() && is_video(path))
        return {Drop::Kind::VideoFile, path, {path}};
    return {};
}

// Whether the event offers a copy, or at least a link, of its data.
bool offers_copy(const QDropEvent* event) {
    return event->possibleActions() & (Qt::CopyAction | Qt::LinkAction);
}

} // namespace

Drop classify_drop(const QMimeData* data) {
    if (!data)
        return {};
    // URLs take precedence: once the data has them, its text is not looked at.
    if (data->hasUrls()) {
        const QList<QUrl> urls = data->urls();
        if (urls.size() == 1)
            return classify_url(urls.front());
        // Several items: video files only; the window holds one directory and
        // one address.
        Drop files{Drop::Kind::VideoFile, {}, {}};
        // All or nothing: two videos and one text file refuse the whole drag.
        for (const QUrl& url : urls) {
            const Drop one = classify_url(url);
            if (one.kind != Drop::Kind::VideoFile)
                return {};
            files.files += one.files;
        }
        files.text = files.files.value(0);
        return urls.isEmpty() ? Drop{} : files;
    }
    if (data->hasText()) {
        const QString text = data->text().trimmed();
        // Text with whitespace left inside after trimming is a phrase or several items, not one
        // address.
        if (text.isEmpty() || text.contains(QRegularExpression("\\s")))
            return {};
        const QUrl url(text, QUrl::StrictMode);
        if (is_web_address(url))
            return {Drop::Kind::WebAddress, text, {}};
    }
    return {};
}

DropTarget::DropTarget(QWidget* widget, std::function<void(const Drop&)> on_drop)
    : on_drop_(std::move(on_drop)) {
    widget->setAcceptDrops(true);
    widget->installEventFilter(this);
}

bool DropTarget::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
        // Qt's drag-enter and drag-move events derive from QDropEvent, so one cast serves all
        // three.
        auto* drop = static_cast<QDropEvent*>(event);
        // Looked at again on the drop itself: the file may have gone meanwhile.
        const Drop what = classify_drop(drop->mimeData());
        if (what.kind == Drop::Kind::None || !offers_copy(drop)) {
            drop->ignore();
            // True even on refusal: the event stops here and the widget's own handlers do not see
            // it.
            return true;
        }
        // offers_copy has made sure that one of the two is possible, so a link is chosen only when
        // a copy is not offered.
        drop->setDropAction(drop->possibleActions() & Qt::CopyAction ? Qt::CopyAction
                                                                     : Qt::LinkAction);
        drop->accept();
        if (event->type() == QEvent::Drop)
            on_drop_(what);
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

} // namespace vc::toolkit
