#pragma once

#include "Korvane/SFTP/Engine/FileSortKey.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>
#include <functional>

// The column titles above a pane's rows: "Name", "Größe", "Rechte", "Datum". The active column's title is
// semibold in the text colour and followed by a chevron for the direction; a click hands the column's key to
// `onToggle`. "Rechte" sorts by the entry's kind: there is no sort by permission text.
class FilePaneSortHeader : public QWidget {
    Q_OBJECT

public:
    using ToggleHandler = std::function<void(FileSortKey)>;

    // How one column title looks for the current sort.
    struct ColumnLabel {
        QString title;
        bool isActive = false; // semibold and in the primary colour; else regular and secondary
        QString chevronSymbol; // "chevron.up" or "chevron.down" on the active column, else empty

        friend bool operator==(const ColumnLabel &, const ColumnLabel &) = default;
    };

    // The columns from left to right, with the key each one passes on.
    struct Column {
        QString title;
        FileSortKey key;
    };
    static const QList<Column> &columns();
    static ColumnLabel columnLabel(const QString &title, FileSortKey key, FileSortKey sortKey, bool ascending);

    explicit FilePaneSortHeader(ToggleHandler onToggle, QWidget *parent = nullptr);

    void setSort(FileSortKey key, bool ascending);
    FileSortKey sortKey() const { return m_sortKey; }
    bool ascending() const { return m_ascending; }
    // Room kept free at the right end, under which the rows' scroll bar runs, so titles stay above their cells.
    void setTrailingInset(int inset);

    // The button of a column (by its position in columns()).
    QAbstractButton *columnButton(int column) const { return m_buttons.at(column); }
    ColumnLabel shownLabel(int column) const;

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeButtons();

    ToggleHandler m_onToggle;
    FileSortKey m_sortKey = FileSortKey::name;
    bool m_ascending = true;
    int m_trailingInset = 0;
    QList<QAbstractButton *> m_buttons;
};
