#pragma once

#include "Korvane/Platform/Clipboard/FileClipboard.h"

// The desktop's clipboard (QGuiApplication's). Its file list is read once at the start and again on each change of
// the clipboard, never on a query: a query comes with every repaint of a menu or a toolbar.
class SystemFileClipboard : public FileClipboard {
    Q_OBJECT

public:
    // Needs a QGuiApplication.
    explicit SystemFileClipboard(QObject *parent = nullptr);

    QList<QUrl> fileURLs() const override { return m_fileURLs; }

private:
    void read();

    QList<QUrl> m_fileURLs;
};
