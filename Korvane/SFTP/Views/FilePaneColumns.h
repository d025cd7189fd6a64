#pragma once

#include <QFont>
#include <QRect>

// The four columns that the sort header and the rows share, so that a title stands above its cells. The name
// keeps room for at least `minimumNameCharacters` characters; a column that does not fit whole beside it leaves
// the row (the permissions first, then the date, then the size) instead of being cut.
namespace FilePaneColumns {

constexpr int horizontalPadding = 12;
constexpr int spacing = 10;
constexpr int minimumNameCharacters = 20;
// The kind symbol before the name.
constexpr int iconSize = 16;
constexpr int iconSpacing = 6;
// The sort direction's chevron after the active column's title.
constexpr int chevronSpacing = 3;
constexpr int chevronSize = 9;

// The widths of a font: what the longest texts of each column need, title included.
struct Widths {
    int minimumName = 0; // symbol and minimumNameCharacters characters
    int size = 0;
    int permissions = 0;
    int date = 0;
};

struct Cells {
    QRect name;
    // A column that left the row has a null rectangle.
    QRect size;
    QRect permissions;
    QRect date;
};

// The widths for rows drawn in `rowFont` (the captions use FileItemRow::captionFont of it).
Widths widths(const QFont &rowFont);

// The cells inside a row or the header of the given rectangle; the name takes what the other columns leave.
Cells cells(const QRect &rect, const Widths &widths);

// The narrowest row that shows the name's minimum.
int minimumRowWidth(const Widths &widths);

} // namespace FilePaneColumns
