/*
 * Row delegate for the file lists, plus static helpers that build a row's size, kind symbol and
 * date texts. paint lets the style draw the background and selection with its own text and icon
 * removed, then places the icon, the name and the caption cells through FilePaneColumns, reading
 * each text from a FilePaneModel role. sizeHint and helpEvent use the same column widths, so the
 * name tooltip appears exactly when paint had to elide the name. captionFont also sizes the
 * smaller text elsewhere in the pane.
 */
#include "Korvane/SFTP/Views/FileItemRow.h"

#include "Korvane/Platform/Widgets/OutsideText.h"
#include "Korvane/Profiles/ByteCountFormatter.h"
#include "Korvane/SFTP/Views/FilePaneColumns.h"
#include "Korvane/SFTP/Views/FilePaneModel.h"
#include "Korvane/SFTP/Views/SFTPViewsTexts.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QToolTip>

namespace {

QColor secondaryColor(QColor color, bool selected)
{
    // Secondary text is the primary colour made translucent: 75% on a selected row so it stays
    // readable on the highlight, 50% otherwise.
    color.setAlphaF(selected ? 0.75 : 0.5);
    return color;
}

} // namespace

FileItemRow::FileItemRow(QObject *parent)
    : QStyledItemDelegate(parent)
{}

QString FileItemRow::sizeText(const FileItem &item)
{
    // A directory shows the placeholder even when the listing reports a size for it.
    if (item.kind == FileItemKind::directory)
        return SFTPViewsTexts::noValue();
    return byteCountFormatter().string(item.size);
}

QString FileItemRow::kindSymbol(FileItemKind kind)
{
    switch (kind) {
    case FileItemKind::file:
        return QStringLiteral("doc");
    case FileItemKind::directory:
        return QStringLiteral("folder");
    case FileItemKind::symbolicLink:
        return QStringLiteral("link");
    case FileItemKind::unknown:
        return QStringLiteral("questionmark.square");
    }
    // Every enumerator returns above, so this is reached only for a value outside the enum.
    Q_UNREACHABLE();
}

QLocale FileItemRow::dateLocale(const QLocale &locale)
{
    // This test must match the C branch of dateFormat, so that the German format is always paired
    // with the German locale.
    if (locale.language() == QLocale::C)
        return QLocale(QLocale::German, QLocale::Germany);
    return locale;
}

QString FileItemRow::dateFormat(const QLocale &locale)
{
    if (locale.language() == QLocale::C)
        return SFTPViewsTexts::germanDateFormat();
    // Qt knows a short (numeric) and a long (with weekday) date; the abbreviated one is the long one without the
    // weekday and with the month's short name.
    QString date = locale.dateFormat(QLocale::LongFormat);
    // This removes a three- or four-letter weekday token with a following comma or dot and spaces;
    // the lookarounds leave d and dd day numbers alone. For a long format such as "dddd, d. MMMM
    // yyyy" this leaves "d. MMMM yyyy", and the MMMM replacement below makes "d. MMM yyyy".
    static const QRegularExpression weekday(QStringLiteral("(?<!d)d{3,4}(?!d)[,.]?\\s*"));
    // This removes commas or spaces left dangling at the end when the weekday stood last.
    static const QRegularExpression trailing(QStringLiteral("[\\s,]+$"));
    date.remove(weekday);
    date.remove(trailing);
    date.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return date.trimmed() + QStringLiteral(", ") + locale.timeFormat(QLocale::ShortFormat);
}

QString FileItemRow::dateText(const std::optional<QDateTime> &date, const QLocale &locale, const QString &format)
{
    if (!date || !date->isValid())
        return SFTPViewsTexts::noValue();
    // The date is converted to local time first, so a UTC timestamp shows the user's clock time.
    return locale.toString(date->toLocalTime(), format);
}

QFont FileItemRow::captionFont(const QFont &base)
{
    QFont caption = base;
    // A point-sized font scales by 0.85. A pixel-sized one reports pointSizeF -1 and scales its
    // pixels instead, never below 8; e.g. 12 px becomes 10, since int truncates 10.2.
    if (caption.pointSizeF() > 0)
        caption.setPointSizeF(caption.pointSizeF() * 0.85);
    else
        caption.setPixelSize(qMax(8, int(caption.pixelSize() * 0.85)));
    return caption;
}

void FileItemRow::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();

    // The platform's row background, selection and focus, without its own text and icon.
    QStyleOptionViewItem background = option;
    // With features, text and icon cleared, the style draws only background, selection and focus,
    // so the texts below are not drawn twice.
    background.features = QStyleOptionViewItem::None;
    background.text.clear();
    background.icon = QIcon();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    // Disabled wins over everything else; otherwise the window's active state picks the group, so
    // a selection in an unfocused window uses the inactive colours.
    const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (option.state & QStyle::State_Active) ? QPalette::Active
                                                                               : QPalette::Inactive;
    const QColor primary = option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    const QColor secondary = secondaryColor(primary, selected);

    // The painter state is saved so the opacity, fonts and pens set below do not leak into the
    // next row; it is restored at the end.
    painter->save();
    if (index.data(FilePaneModel::IsCutRole).toBool())
        painter->setOpacity(0.5);

    // The cells come from the same column widths as the sort header, inside the row minus the
    // vertical padding. drawCaption skips any cell FilePaneColumns returns as null.
    const FilePaneColumns::Cells cells = FilePaneColumns::cells(
        option.rect.adjusted(0, verticalPadding, 0, -verticalPadding), FilePaneColumns::widths(option.font));

    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    // The icon sits at the left of the name cell, vertically centred and one pixel lower.
    const QRect iconRect(cells.name.left(), cells.name.center().y() - iconSize / 2 + 1, iconSize, iconSize);
    icon.paint(painter, iconRect, Qt::AlignCenter, QIcon::Normal);

    const QRect nameRect = cells.name.adjusted(iconSize + iconSpacing, 0, 0, 0);
    painter->setFont(option.font);
    painter->setPen(primary);
    const QString name = index.data(FilePaneModel::NameTextRole).toString();
    // Middle elision keeps both the start of the name and its end, extension included.
    painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      option.fontMetrics.elidedText(name, Qt::ElideMiddle, nameRect.width()));

    const QFont caption = captionFont(option.font);
    const QFontMetrics captionMetrics(caption);
    painter->setFont(caption);
    painter->setPen(secondary);
    const auto drawCaption = [&](const QRect &cell, int role, Qt::Alignment alignment) {
        if (cell.isNull())
            return;
        const QString text = index.data(role).toString();
        painter->drawText(cell, alignment | Qt::AlignVCenter | Qt::TextSingleLine,
                          captionMetrics.elidedText(text, Qt::ElideRight, cell.width()));
    };
    drawCaption(cells.size, FilePaneModel::SizeTextRole, Qt::AlignRight);
    drawCaption(cells.permissions, FilePaneModel::PermissionsTextRole, Qt::AlignLeft);
    drawCaption(cells.date, FilePaneModel::DateTextRole, Qt::AlignLeft);
    painter->restore();
}

QSize FileItemRow::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // The height is the taller of text and icon, plus padding on both sides and 4 more; e.g. a
    // font 17 high that is taller than the icon gives 17 + 6 + 4 = 27.
    const int line = qMax(option.fontMetrics.height(), iconSize);
    // The narrowest row: wider rows would reach past a narrow list, and the list gives each row its whole width.
    const int width = FilePaneColumns::minimumRowWidth(FilePaneColumns::widths(option.font));
    return {width, line + 2 * verticalPadding + 4};
}

bool FileItemRow::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                            const QModelIndex &index)
{
    // Other help events, and tooltips over no row, get the default handling.
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    // The whole name, when the row shows it cut short.
    const QRect nameRect = FilePaneColumns::cells(option.rect, FilePaneColumns::widths(option.font))
                               .name.adjusted(iconSize + iconSpacing, 0, 0, 0);
    const QString name = index.data(FilePaneModel::NameTextRole).toString();
    // When the name fits, a tooltip left over from another row is hidden, and the event is
    // consumed so the base class shows none.
    if (option.fontMetrics.horizontalAdvance(name) <= nameRect.width()) {
        QToolTip::hideText();
        return true;
    }
    // Passing the row's rectangle keeps the tooltip up only while the pointer stays inside this
    // row.
    QToolTip::showText(event->globalPos(), OutsideText::toolTip(name), view->viewport(), option.rect);
    return true;
}
