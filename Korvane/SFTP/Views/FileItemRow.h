#pragma once

#include "Korvane/Profiles/FileItem.h"
#include "Korvane/SFTP/Views/FilePaneColumns.h"

#include <QLocale>
#include <QStyledItemDelegate>
#include <optional>

// Draws one entry of a pane: the kind symbol and the name, the size, the permissions and the date, in the
// columns of the sort header (those that fit the row's width). A row is never wider than its list. Rows of entries that
// lie on the clipboard for a cut are drawn at half opacity, symbol included.
class FileItemRow : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int verticalPadding = 3;
    static constexpr int iconSize = FilePaneColumns::iconSize;
    static constexpr int iconSpacing = FilePaneColumns::iconSpacing;

    explicit FileItemRow(QObject *parent = nullptr);

    // "-" for a directory whatever its size, otherwise the shared byte formatter's text.
    static QString sizeText(const FileItem &item);
    static QString kindSymbol(FileItemKind kind);
    // The locale the dates are written in: the given one, German where it names no language (C, POSIX).
    static QLocale dateLocale(const QLocale &locale);
    // The locale's abbreviated date and short time ("d. MMM yyyy, HH:mm" in German).
    static QString dateFormat(const QLocale &locale);
    // The date in local time, or "-" when the listing gave none.
    static QString dateText(const std::optional<QDateTime> &date, const QLocale &locale, const QString &format);

    // The font of the size, permission and date cells.
    static QFont captionFont(const QFont &base);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
};
