// A local folder's whole tree as lines, for comparing what a transfer left behind.
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <functional>

// Every entry below `root` in name order, each folder before what it holds: a folder as "relative/path/", anything
// else (links too, never followed) as "relative/path" followed by what `describe` says of it.
inline QStringList localTreeOf(const QString &root, const std::function<QString(const QFileInfo &)> &describe)
{
    QStringList entries;
    const QDir base(root);
    std::function<void(const QString &)> walk = [&](const QString &directory) {
        for (const QFileInfo &info : QDir(directory).entryInfoList(
                 QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString relative = base.relativeFilePath(info.filePath());
            if (info.isDir() && !info.isSymLink()) {
                entries << relative + QLatin1Char('/');
                walk(info.filePath());
            } else {
                entries << relative + describe(info);
            }
        }
    };
    walk(root);
    return entries;
}
