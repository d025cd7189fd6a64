#include "Korvane/SFTP/Views/FilePaneColumns.h"

#include "Korvane/SFTP/Views/FileItemRow.h"
#include "Korvane/SFTP/Views/SFTPViewsTexts.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QHash>

namespace FilePaneColumns {

namespace {

// A title as the sort header draws it on the active column: semibold, with the chevron.
int titleWidth(const QFont &caption, const QString &title)
{
    QFont bold = caption;
    bold.setWeight(QFont::DemiBold);
    return QFontMetrics(bold).horizontalAdvance(title) + chevronSpacing + chevronSize;
}

int widestDate(const QFontMetrics &metrics)
{
    const QLocale locale = FileItemRow::dateLocale(QLocale());
    const QString format = FileItemRow::dateFormat(locale);
    int widest = 0;
    for (int month = 1; month <= 12; ++month) {
        const QDateTime date(QDate(2000, month, 28), QTime(23, 58));
        widest = qMax(widest, metrics.horizontalAdvance(locale.toString(date, format)));
    }
    return widest;
}

Widths measure(const QFont &rowFont)
{
    const QFont caption = FileItemRow::captionFont(rowFont);
    const QFontMetrics captionMetrics(caption);
    // One pixel more than the text, so that rounding never elides it.
    const auto column = [&](int content, const QString &title) {
        return qMax(content, titleWidth(caption, title)) + 1;
    };
    Widths widths;
    // A digit's width: the font's average character leaves names of capitals, digits and "_" short of their room.
    const QFontMetrics rowMetrics(rowFont);
    const int character = qMax(rowMetrics.averageCharWidth(), rowMetrics.horizontalAdvance(QLatin1Char('0')));
    widths.minimumName = iconSize + iconSpacing + minimumNameCharacters * character;
    widths.size = column(captionMetrics.horizontalAdvance(QStringLiteral("999,99 GB")), SFTPViewsTexts::columnSize());
    widths.permissions =
        column(captionMetrics.horizontalAdvance(QStringLiteral("rwxr-xr-x")), SFTPViewsTexts::columnPermissions());
    widths.date = column(widestDate(captionMetrics), SFTPViewsTexts::columnDate());
    return widths;
}

} // namespace

Widths widths(const QFont &rowFont)
{
    // Every row paints with the same font: measured once per font.
    static QHash<QString, Widths> measured;
    const QString key = rowFont.key();
    auto found = measured.constFind(key);
    if (found == measured.constEnd())
        found = measured.insert(key, measure(rowFont));
    return *found;
}

Cells cells(const QRect &rect, const Widths &widths)
{
    const QRect content = rect.adjusted(horizontalPadding, 0, -horizontalPadding, 0);
    bool showsSize = true;
    bool showsPermissions = true;
    bool showsDate = true;
    const auto nameRoom = [&] {
        int taken = 0;
        for (const auto &[shown, width] :
             {std::pair{showsSize, widths.size}, std::pair{showsPermissions, widths.permissions},
              std::pair{showsDate, widths.date}}) {
            if (shown)
                taken += width + spacing;
        }
        return content.width() - taken;
    };
    // The columns leave in this order until the name has its room.
    for (bool *shows : {&showsPermissions, &showsDate, &showsSize}) {
        if (nameRoom() >= widths.minimumName)
            break;
        *shows = false;
    }

    Cells cells;
    int right = content.right() + 1;
    const auto place = [&](bool shown, int width) {
        if (!shown)
            return QRect();
        const QRect cell(right - width, content.top(), width, content.height());
        right = cell.left() - spacing;
        return cell;
    };
    cells.date = place(showsDate, widths.date);
    cells.permissions = place(showsPermissions, widths.permissions);
    cells.size = place(showsSize, widths.size);
    cells.name = QRect(content.left(), content.top(), qMax(0, right - content.left()), content.height());
    return cells;
}

int minimumRowWidth(const Widths &widths)
{
    return 2 * horizontalPadding + widths.minimumName;
}

} // namespace FilePaneColumns
