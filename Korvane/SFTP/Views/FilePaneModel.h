#pragma once

#include "Korvane/Profiles/FileItem.h"
#include "Korvane/SFTP/Model/DisplayedItems.h"

#include <QAbstractListModel>
#include <QIcon>
#include <QList>
#include <QLocale>
#include <QSet>

// The rows of a pane: the given entries in the given order, with the texts of their cells. Texts are made when a
// row is drawn, so a long listing costs no more than its entries.
class FilePaneModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        // The name on one line, as the name cell shows it (Qt::DisplayRole gives the same).
        NameTextRole = Qt::UserRole + 1,
        SizeTextRole,
        PermissionsTextRole,
        DateTextRole,
        // The kind's symbol name ("doc", "folder", "link", "questionmark.square").
        KindSymbolRole,
        // True when the entry lies on the clipboard for a cut: the row is drawn at half opacity.
        IsCutRole,
        PathRole,
    };

    // `locale` decides the date texts; the system's by default.
    explicit FilePaneModel(QObject *parent = nullptr, const QLocale &locale = QLocale::system());

    void setItems(const QList<FileItem> &items);
    void setItems(const DisplayedItems &items);
    const DisplayedItems &items() const { return m_items; }
    const FileItem &itemAt(int row) const { return m_items.at(row); }

    void setCutItemIDs(const QSet<QString> &paths);
    const QSet<QString> &cutItemIDs() const { return m_cutItemIDs; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    Qt::DropActions supportedDragActions() const override;

private:
    DisplayedItems m_items;
    QSet<QString> m_cutItemIDs;
    QLocale m_locale;
    QString m_dateFormat;
    mutable QIcon m_kindIcons[4];
};
