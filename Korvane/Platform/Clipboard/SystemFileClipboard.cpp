/*
 * Mirrors the clipboard's local file URLs into m_fileURLs. The constructor connects dataChanged to
 * read() and reads once. read() replaces the list and emits changed() only when the new list
 * differs.
 */
#include "Korvane/Platform/Clipboard/SystemFileClipboard.h"

#include "Korvane/Platform/Clipboard/ClipboardFileURLs.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

SystemFileClipboard::SystemFileClipboard(QObject *parent)
    : FileClipboard(parent)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    QObject::connect(clipboard, &QClipboard::dataChanged, this, &SystemFileClipboard::read);
    read();
}

void SystemFileClipboard::read()
{
    // A null mimeData reads as an empty list.
    const QMimeData *data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    QList<QUrl> urls = data ? localFileURLs(*data) : QList<QUrl>();
    if (urls == m_fileURLs)
        return;
    m_fileURLs = std::move(urls);
    Q_EMIT changed();
}
