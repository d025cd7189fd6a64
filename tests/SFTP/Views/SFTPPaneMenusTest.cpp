/*
 * Checks the menus that SFTPPaneMenus builds by turning each menu item into one line of text and
 * comparing whole lists. rowMenu is checked per pane side and entry kind, backgroundMenu per pane
 * side and Facts, and clipboardItems for which entries cut and copy take. Each expected row menu
 * is a case's own head followed by a tail that all row menus share. In that tail the paste lines
 * are marked disabled when the case says pasting is off.
 */
#include "Korvane/SFTP/Views/SFTPPaneMenus.h"

#include <gtest/gtest.h>

using namespace SFTPPaneMenus;

namespace {

// Only name, path and kind are set. Size, date and permissions keep their defaults, so the menus
// are built from these three alone.
FileItem entry(const QString &name, FileItemKind kind)
{
    FileItem item;
    item.name = name;
    item.path = QStringLiteral("/srv/") + name;
    item.kind = kind;
    return item;
}

// "text [shortcuts] (aus)" per entry, "—" for a divider.
QStringList described(const QList<Item> &items)
{
    QStringList lines;
    for (const Item &item : items) {
        // A divider returns early, so it becomes a bare "—" with no text, shortcuts or "(aus)".
        if (item.entry == Entry::separator) {
            lines << QStringLiteral("—");
            continue;
        }
        QString line = item.text;
        QStringList keys;
        // PortableText gives the same form, such as "Ctrl+X", on every platform, so the expected
        // strings do not depend on the system the tests run on.
        for (const QKeySequence &shortcut : item.shortcuts)
            keys << shortcut.toString(QKeySequence::PortableText);
        // Several shortcuts share one bracket, e.g. F5 and Ctrl+R become " [F5, Ctrl+R]". An item
        // without shortcuts gets no brackets at all.
        if (!keys.isEmpty())
            line += QStringLiteral(" [") + keys.join(QStringLiteral(", ")) + QLatin1Char(']');
        if (!item.enabled)
            line += QStringLiteral(" (aus)");
        lines << line;
    }
    return lines;
}

const QStringList commonTail = {
    "—",
    "Ausschneiden [Ctrl+X]",
    "Kopieren [Ctrl+C]",
    "Einfügen [Ctrl+V]",
    "Einfügen && überschreiben [Ctrl+Shift+V]",
    "Duplizieren [Ctrl+D]",
    "—",
    "Umbenennen",
    "Löschen [Del]",
    "—",
    "Pfad kopieren [Ctrl+Alt+C]",
};

// Both "Einfügen [Ctrl+V]" and "Einfügen && überschreiben [Ctrl+Shift+V]" start with "Einfügen",
// so both get " (aus)" appended. Every other line is returned unchanged.
QStringList withoutPaste(QStringList lines)
{
    for (QString &line : lines) {
        if (line.startsWith(QStringLiteral("Einfügen")))
            line += QStringLiteral(" (aus)");
    }
    return lines;
}

} // namespace

TEST(SFTPPaneMenus, RowMenusPerPaneAndKind)
{
    // The two Facts differ only in their third value. Across the cases below it goes together with
    // pasteEnabled.
    const Facts canPaste{false, true, true};
    const Facts cannotPaste{false, true, false};
    struct Case {
        const char *what;
        bool isRemote;
        FileItemKind kind;
        Facts facts;
        QStringList head;
        bool pasteEnabled;
    };
    const Case cases[] = {
        {"local folder", false, FileItemKind::directory, canPaste, {"Öffnen", "Im Dateimanager zeigen"}, true},
        {"local file", false, FileItemKind::file, canPaste, {"Im Dateimanager zeigen", "Hochladen"}, true},
        {"local link", false, FileItemKind::symbolicLink, cannotPaste, {"Im Dateimanager zeigen", "Hochladen"}, false},
        {"remote folder", true, FileItemKind::directory, canPaste, {"Öffnen"}, true},
        {"remote file", true, FileItemKind::file, cannotPaste, {"Herunterladen"}, false},
        {"remote entry of unknown kind", true, FileItemKind::unknown, canPaste, {"Herunterladen"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // For "local folder" this gives "Öffnen", "Im Dateimanager zeigen" and then the eleven
        // tail lines.
        const QStringList expected = c.head + (c.pasteEnabled ? commonTail : withoutPaste(commonTail));
        EXPECT_EQ(described(rowMenu(c.isRemote, entry(QStringLiteral("x"), c.kind), c.facts)), expected);
    }
}

TEST(SFTPPaneMenus, BackgroundMenusPerPaneAndState)
{
    struct Case {
        const char *what;
        bool isRemote;
        Facts facts;
        QStringList expected;
    };
    // The busy rows differ per side: locally every entry goes off, while the connected, busy
    // remote pane keeps Aktualisieren on. The "remote, not connected" case shows that refresh then
    // goes off too.
    const Case cases[] = {
        {"local, idle",
         false,
         {false, false, true},
         {"Neuer Ordner", "Einfügen [Ctrl+V]", "Einfügen && überschreiben [Ctrl+Shift+V]", "—",
          "Aktualisieren [F5, Ctrl+R]"}},
        {"local, busy",
         false,
         {true, true, false},
         {"Neuer Ordner (aus)", "Einfügen [Ctrl+V] (aus)", "Einfügen && überschreiben [Ctrl+Shift+V] (aus)", "—",
          "Aktualisieren [F5, Ctrl+R] (aus)"}},
        {"remote, connected",
         true,
         {false, true, true},
         {"Neuer Ordner", "Einfügen [Ctrl+V]", "Einfügen && überschreiben [Ctrl+Shift+V]", "—",
          "Aktualisieren [F5, Ctrl+R]"}},
        {"remote, connected and busy: only Aktualisieren",
         true,
         {true, true, false},
         {"Neuer Ordner (aus)", "Einfügen [Ctrl+V] (aus)", "Einfügen && überschreiben [Ctrl+Shift+V] (aus)", "—",
          "Aktualisieren [F5, Ctrl+R]"}},
        {"remote, not connected",
         true,
         {false, false, false},
         {"Neuer Ordner (aus)", "Einfügen [Ctrl+V] (aus)", "Einfügen && überschreiben [Ctrl+Shift+V] (aus)", "—",
          "Aktualisieren [F5, Ctrl+R] (aus)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(described(backgroundMenu(c.isRemote, c.facts)), c.expected);
    }
}

TEST(SFTPPaneMenus, CutAndCopyTakeTheSelectionOnlyWhenTheRowIsInIt)
{
    const FileItem a = entry(QStringLiteral("a"), FileItemKind::file);
    const FileItem b = entry(QStringLiteral("b"), FileItemKind::file);
    const FileItem hidden = entry(QStringLiteral(".versteckt"), FileItemKind::file);
    const FileItem other = entry(QStringLiteral("anders"), FileItemKind::file);
    const QSet<QString> selection = {a.path, b.path, hidden.path};
    const QList<FileItem> selected = {a, hidden, b};
    // b is in the selection, so the whole selected list comes back in the order it was given (a,
    // hidden, b), the dot-file included.
    EXPECT_EQ(clipboardItems(b, selection, selected), selected);
    // A row outside the selection, or with no selection at all as on the next line, yields just
    // that row.
    EXPECT_EQ(clipboardItems(other, selection, selected), QList<FileItem>{other});
    EXPECT_EQ(clipboardItems(other, {}, {}), QList<FileItem>{other});
}
