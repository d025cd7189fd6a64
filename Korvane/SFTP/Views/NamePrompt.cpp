/*
 * Builds the four kinds of name request through one helper, so each gets a fresh id and a rename
 * starts with the entry's current name in its field.
 */
#include "Korvane/SFTP/Views/NamePrompt.h"

namespace {

NamePrompt make(NamePrompt::Mode mode, std::optional<FileItem> item, const QString &title)
{
    NamePrompt prompt;
    prompt.id = QUuid::createUuid();
    prompt.mode = mode;
    prompt.title = title;
    // The name is read before `item` is moved below; the new-folder modes start with an empty
    // field.
    if (item)
        prompt.initialValue = item->name;
    prompt.item = std::move(item);
    return prompt;
}

} // namespace

NamePrompt NamePrompt::newFolder(const QString &title)
{
    return make(Mode::newFolder, std::nullopt, title);
}

NamePrompt NamePrompt::newLocalFolder(const QString &title)
{
    return make(Mode::newLocalFolder, std::nullopt, title);
}

NamePrompt NamePrompt::rename(const FileItem &item, const QString &title)
{
    return make(Mode::rename, item, title);
}

NamePrompt NamePrompt::renameLocal(const FileItem &item, const QString &title)
{
    return make(Mode::renameLocal, item, title);
}
