#pragma once

#include <QDateTime>
#include <QStyledItemDelegate>

// Draws one profile of the sidebar in up to three lines: the name, the connection summary and, once the profile
// has been connected, when that was. The texts come from SidebarListModel's roles.
class ProfileRow : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // "Zuletzt: " and `date` relative to `now` ("Zuletzt: vor 2 Std.").
    static QString lastUsedText(const QDateTime &date, const QDateTime &now);

    static QFont headlineFont(const QFont &base);
    static QFont captionFont(const QFont &base);
    static QFont smallCaptionFont(const QFont &base);
};
