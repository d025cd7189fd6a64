#pragma once

#include "Korvane/Profiles/FileItem.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <optional>

class QMimeData;
class SFTPViewModel;

// What the panes of the SFTP page do with a drop. The local pane takes local files (copied into its folder, unless
// they lie in it already) and remote rows of this process (downloaded into its folder); the remote pane takes local
// files (uploaded into its folder). Only "text/uri-list" entries that are local files count: a URL of another host,
// or text without a list, is no file of this computer. Each step is logged; no drop problem is shown to the user.
class SFTPDropHandler : public QObject {
    Q_OBJECT

public:
    // One entry of a drop, in the drop's order: a remote row's path, or one line of its URI list.
    struct Provider {
        std::optional<QString> remotePath;
        // The line's local file, when it names one.
        std::optional<QUrl> fileURL;
        QByteArray line;
        // The formats the drag offered, for the log.
        QStringList formats;
    };

    static QList<Provider> providers(const QMimeData *data);
    // Whether a drag may hover and drop here: a remote row or a URI list with a local file on the local pane, a URI
    // list with a local file on the remote pane.
    static bool acceptsLocal(const QMimeData *data);
    static bool acceptsRemote(const QMimeData *data);

    explicit SFTPDropHandler(SFTPViewModel *viewModel, QObject *parent = nullptr);

    // The drop actions of the panes: false refuses the drop at once (busy; the remote pane also while not
    // connected). Otherwise the drop's entries are read now and the copy, download or upload runs on by itself.
    bool handleLocalDrop(const QMimeData *data);
    bool handleRemoteDrop(const QMimeData *data);

private:
    QPointer<SFTPViewModel> m_viewModel;
};
