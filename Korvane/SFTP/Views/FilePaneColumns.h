#pragma once

#include <QRect>

// The four columns that the sort header and the rows share, so that a title stands above its cells.
namespace FilePaneColumns {

constexpr int horizontalPadding = 18;
constexpr int spacing = 12;
constexpr int sizeWidth = 72;
constexpr int permissionsWidth = 72;
constexpr int dateWidth = 118;

struct Cells {
    QRect name;
    QRect size;
    QRect permissions;
    QRect date;
};

// The cells inside a row or the header of the given rectangle; the name takes what the fixed columns leave.
inline Cells cells(const QRect &rect)
{
    const QRect content = rect.adjusted(horizontalPadding, 0, -horizontalPadding, 0);
    Cells cells;
    cells.date = QRect(content.right() + 1 - dateWidth, content.top(), dateWidth, content.height());
    cells.permissions =
        QRect(cells.date.left() - spacing - permissionsWidth, content.top(), permissionsWidth, content.height());
    cells.size = QRect(cells.permissions.left() - spacing - sizeWidth, content.top(), sizeWidth, content.height());
    cells.name =
        QRect(content.left(), content.top(), qMax(0, cells.size.left() - spacing - content.left()), content.height());
    return cells;
}

} // namespace FilePaneColumns
