/*
 * Paints a sidebar row as a style-drawn background plus up to three elided text lines, and reports
 * a height that matches what paint draws. sizeHint and paint derive their fonts from the same
 * three static helpers and the same padding constants, so the two agree only as long as both
 * change together. lastUsedText turns the gap between two moments into the caption that
 * SidebarListModel stores in LastUsedRole. An empty value in that role makes both sizeHint and
 * paint drop the third line.
 */
#include "Korvane/App/ProfileRow.h"

#include "Korvane/App/AppTexts.h"
#include "Korvane/App/SidebarListModel.h"

#include <QApplication>
#include <QPainter>

namespace {

constexpr int verticalPadding = 4;
constexpr int lineSpacing = 4;
constexpr int horizontalPadding = 8;

// Scales the existing alpha rather than replacing it, so a colour that is already translucent gets
// fainter still; 0.7 applied to an opaque colour gives alpha 0.7.
QColor faded(QColor color, qreal opacity)
{
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

} // namespace

QFont ProfileRow::headlineFont(const QFont &base)
{
    QFont font = base;
    font.setBold(true);
    return font;
}

QFont ProfileRow::captionFont(const QFont &base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.9);
    return font;
}

QFont ProfileRow::smallCaptionFont(const QFont &base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.82);
    return font;
}

QSize ProfileRow::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // Height is the top and bottom padding plus the headline and caption with one spacing between
    // them. The third line adds another spacing and its own height only when the caption is
    // non-empty, just as paint does. The width falls back to 200 while the option has no width
    // yet.
    int height = verticalPadding * 2 + QFontMetrics(headlineFont(option.font)).height() + lineSpacing +
                 QFontMetrics(captionFont(option.font)).height();
    if (!index.data(SidebarListModel::LastUsedRole).toString().isEmpty())
        height += lineSpacing + QFontMetrics(smallCaptionFont(option.font)).height();
    return {option.rect.width() > 0 ? option.rect.width() : 200, height};
}

void ProfileRow::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // Text and icon are cleared so the style draws only the selection and hover background; the
    // lines are painted below by hand.
    background.text.clear();
    background.icon = QIcon();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = option.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    const QColor primary = option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);

    // The bottom is not inset, because sizeHint's height already contains the bottom padding after
    // the last line.
    const QRect content = option.rect.adjusted(horizontalPadding, verticalPadding, -horizontalPadding, 0);
    int y = content.top();
    const auto drawLine = [&](const QString &text, const QFont &font, const QColor &color) {
        const QFontMetrics metrics(font);
        painter->setFont(font);
        painter->setPen(color);
        const QRect line(content.left(), y, content.width(), metrics.height());
        painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(text, Qt::ElideRight, content.width()));
        // y moves past the line and one spacing, so each following line starts where sizeHint
        // counted it.
        y += metrics.height() + lineSpacing;
    };

    // save and restore keep this method's font and pen changes from leaking into the view's later
    // painting.
    painter->save();
    drawLine(index.data(SidebarListModel::NameRole).toString(), headlineFont(option.font), primary);
    drawLine(index.data(SidebarListModel::SummaryRole).toString(), captionFont(option.font), faded(primary, 0.7));
    const QString lastUsed = index.data(SidebarListModel::LastUsedRole).toString();
    if (!lastUsed.isEmpty())
        drawLine(lastUsed, smallCaptionFont(option.font), faded(primary, 0.5));
    painter->restore();
}

QString ProfileRow::lastUsedText(const QDateTime &date, const QDateTime &now)
{
    using AppTexts::RelativeUnit;
    const qint64 seconds = date.secsTo(now);
    // A future date gives negative seconds; the sign becomes `past` and only the magnitude is
    // bucketed. Example: 9000 seconds is under a day, so the caption says 9000 / 3600 = 2 hours.
    const bool past = seconds >= 0;
    const qint64 distance = past ? seconds : -seconds;
    // Units are truncated, not rounded: 13 days give 1 week, 59 days give 1 month, 400 days give 1
    // year.
    const qint64 days = distance / 86400;
    QString relative;
    if (distance < 60)
        relative = AppTexts::relativeTime(distance, RelativeUnit::second, past);
    else if (distance < 3600)
        relative = AppTexts::relativeTime(distance / 60, RelativeUnit::minute, past);
    else if (days < 1)
        relative = AppTexts::relativeTime(distance / 3600, RelativeUnit::hour, past);
    else if (days < 7)
        relative = AppTexts::relativeTime(days, RelativeUnit::day, past);
    else if (days < 30)
        relative = AppTexts::relativeTime(days / 7, RelativeUnit::week, past);
    else if (days < 365)
        relative = AppTexts::relativeTime(days / 30, RelativeUnit::month, past);
    else
        relative = AppTexts::relativeTime(days / 365, RelativeUnit::year, past);
    return AppTexts::lastUsedPrefix() + relative;
}
