#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

// The local files that the desktop's clipboard holds (copied in a file manager), read the way file managers put
// them there. Reading never changes the clipboard.
class FileClipboard : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // File URLs of local files, in the clipboard's order; empty when it holds none.
    virtual QList<QUrl> fileURLs() const = 0;

Q_SIGNALS:
    // The clipboard's content changed; fileURLs() may give another list now.
    void changed();
};
