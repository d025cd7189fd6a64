#pragma once

#include "Korvane/Profiles/FileItem.h"

#include <QList>
#include <QString>

// Which entries a paste within one side acts on. Paths are standardised as text ("." and ".." resolved, double and
// trailing slashes dropped; links are not resolved) and compared code unit for code unit: names that differ only in
// their Unicode form are different entries on Linux.
namespace PasteRules {

QString standardized(const QString &path);
// `path` is `folder` or lies inside it.
bool isWithin(const QString &path, const QString &folder);

// The items to paste into `target`, in their order: without those already in `target` when `dropItemsAlreadyThere`
// (a move, or a copy with overwrite), and without folders that `target` is or lies in.
QList<FileItem> itemsToPaste(const QList<FileItem> &items, const QString &target, bool dropItemsAlreadyThere);

// Pasting `item` into `target` with overwrite would remove a folder that holds the item itself.
bool overwriteRemovesSource(const FileItem &item, const QString &target);

} // namespace PasteRules
