// Shows a local folder in a file pane, as the SFTP page will, and with --grab saves a picture of it and quits.
//   file-pane-demo [--dir PATH] [--size WIDTHxHEIGHT] [--grab FILE.png] [--sort name|size|modified|kind]
//                  [--descending] [--show-hidden] [--search TEXT] [--select NAME]... [--cut NAME]... [--remote]
//                  [--path TEXT] [--empty TITLE]
// Run it under `xvfb-run -a -s "-screen 0 1280x800x24"` for a screenshot.
#include "Korvane/SFTP/Engine/FileListOrdering.h"
#include "Korvane/SFTP/Engine/LocalListing.h"
#include "Korvane/SFTP/Views/FilePane.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QMenu>
#include <QTimer>
#include <cstdio>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    // When the platform names no icon theme, or only the hicolor fallback, Adwaita is set so that
    // the pane's icons are looked up in that theme.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QStringLiteral("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    // mid(1) drops the program's own name, and each option then takes its value from the front of
    // the remaining list.
    QStringList arguments = application.arguments().mid(1);
    QString directory = QDir::homePath();
    QString grabFile;
    QString search;
    QString shownPath;
    QString emptyTitle = QStringLiteral("Ordner ist leer");
    QStringList selectNames;
    QStringList cutNames;
    FileSortKey key = FileSortKey::name;
    bool ascending = true;
    bool showHidden = false;
    bool isRemote = false;
    bool forceEmpty = false;
    QSize size(760, 520);
    while (!arguments.isEmpty()) {
        const QString option = arguments.takeFirst();
        // An option given last without its value gets an empty string instead of an error, and
        // parsing goes on.
        const auto value = [&] { return arguments.isEmpty() ? QString() : arguments.takeFirst(); };
        if (option == QStringLiteral("--dir"))
            directory = value();
        else if (option == QStringLiteral("--grab"))
            grabFile = value();
        else if (option == QStringLiteral("--sort"))
            key = FileSortKeys::fromRawValue(value()).value_or(FileSortKey::name);
        else if (option == QStringLiteral("--descending"))
            ascending = false;
        else if (option == QStringLiteral("--show-hidden"))
            showHidden = true;
        else if (option == QStringLiteral("--search"))
            search = value();
        else if (option == QStringLiteral("--select"))
            selectNames << value();
        else if (option == QStringLiteral("--cut"))
            cutNames << value();
        else if (option == QStringLiteral("--remote"))
            isRemote = true;
        else if (option == QStringLiteral("--path"))
            shownPath = value();
        else if (option == QStringLiteral("--empty")) {
            // This empties the shown list whatever the folder holds, and the value becomes the
            // empty state's title.
            forceEmpty = true;
            emptyTitle = value();
        } else if (option == QStringLiteral("--size")) {
            const QString text = value();
            // "--size 800x600" gives 800 by 600. Text without an 'x', such as "800", gives a width
            // of 800 and a height of 0, because the missing second section converts to 0.
            size = QSize(text.section(QLatin1Char('x'), 0, 0).toInt(), text.section(QLatin1Char('x'), 1, 1).toInt());
        } else {
            // Exit code 2 marks a usage error, and 1 marks a folder that could not be listed.
            std::fprintf(stderr, "unknown option %s\n", qPrintable(option));
            return 2;
        }
    }

    QList<FileItem> listing;
    try {
        listing = listLocalDirectory(directory);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "cannot list %s: %s\n", qPrintable(directory), error.what());
        return 1;
    }
    // The list is filtered and sorted here with the same query, hidden setting and sort that the
    // pane is told about below, so the rows it gets already match what its header shows.
    const QList<FileItem> shown =
        forceEmpty ? QList<FileItem>() : sortedItems(filteredItems(listing, search, showHidden), key, ascending);
    QSet<QString> selection;
    QSet<QString> cut;
    // Names are matched against the whole listing, not the filtered one, so an entry hidden by the
    // search can still be selected or cut. The sets hold paths, and a name given twice adds one
    // entry.
    for (const FileItem &item : listing) {
        if (selectNames.contains(item.name))
            selection.insert(item.path);
        if (cutNames.contains(item.name))
            cut.insert(item.path);
    }

    FilePane::Callbacks callbacks;
    callbacks.onOpen = [](const FileItem &item) { std::printf("open %s\n", qPrintable(item.path)); };
    callbacks.onJumpTo = [](const QString &path) { std::printf("jump %s\n", qPrintable(path)); };
    callbacks.rowMenu = [](QMenu *menu, const FileItem &item) { menu->addAction(item.name); };
    FilePane pane(isRemote ? QStringLiteral("Remote") : QStringLiteral("Lokal"), isRemote, callbacks);
    // "--path" changes only the path the pane shows; the rows still come from "--dir".
    pane.setPath(shownPath.isEmpty() ? directory : shownPath);
    pane.setSort(key, ascending);
    pane.setShowHidden(showHidden);
    pane.setSearchQuery(search);
    pane.setEmptyTitle(emptyTitle);
    pane.setCutItemIDs(cut);
    pane.setItems(shown);
    pane.setSelection(selection);
    pane.resize(size);
    pane.show();
    if (!grabFile.isEmpty()) {
        // The half-second delay lets the window be shown and painted before it is grabbed.
        // Capturing by reference is fine here because the pane and the file name live until exec()
        // returns.
        QTimer::singleShot(500, &pane, [&] {
            pane.grab().save(grabFile);
            application.quit();
        });
    }
    // Without "--grab" the demo runs until its window is closed.
    return application.exec();
}
