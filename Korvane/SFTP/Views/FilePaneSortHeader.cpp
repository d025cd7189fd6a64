/*
 * Draws the column titles above a pane's rows as one button per entry of columns(), placed on the
 * cells that FilePaneColumns computes for rows of the same font, so a title stands above its cells
 * and leaves with its column. setSort relabels every button; the active one turns semibold and
 * gets the direction's chevron. A click only hands the column's key to the toggle handler: what is
 * shown changes when setSort is called again. The buttons are placed anew on resize, on a font
 * change and on a new trailing inset.
 */
#include "Korvane/SFTP/Views/FilePaneSortHeader.h"

#include "Korvane/Platform/Widgets/TintedSymbol.h"
#include "Korvane/SFTP/Views/FileItemRow.h"
#include "Korvane/SFTP/Views/FilePaneColumns.h"
#include "Korvane/SFTP/Views/SFTPViewsTexts.h"

#include <QEvent>
#include <QPainter>

namespace {

// The header is one button's height plus this above and below.
constexpr int verticalPadding = 4;
using FilePaneColumns::chevronSize;
using FilePaneColumns::chevronSpacing;

// A plain button: the column's title and, on the active column, the direction's chevron after it.
class SortColumnButton : public QAbstractButton {
public:
    SortColumnButton(Qt::Alignment alignment, QWidget *parent)
        : QAbstractButton(parent)
        , m_alignment(alignment)
    {
        // Tab reaches the button; a mouse click does not give it focus.
        setFocusPolicy(Qt::TabFocus);
        setFont(FileItemRow::captionFont(font()));
    }

    void setLabel(const FilePaneSortHeader::ColumnLabel &label)
    {
        m_label = label;
        setText(label.title);
        setAccessibleName(label.title);
        // Taken from the parent each time, since the setFont below replaces the button's own font.
        QFont shown = FileItemRow::captionFont(parentWidget()->font());
        shown.setWeight(label.isActive ? QFont::DemiBold : QFont::Normal);
        setFont(shown);
        update();
    }
    const FilePaneSortHeader::ColumnLabel &label() const { return m_label; }

    QSize sizeHint() const override
    {
        // Measured semibold with the chevron whether active or not, as FilePaneColumns::titleWidth
        // does, so the hint stays put when the sort moves.
        QFont bold = font();
        bold.setWeight(QFont::DemiBold);
        const QFontMetrics metrics(bold);
        return {metrics.horizontalAdvance(m_label.title) + chevronSpacing + chevronSize, metrics.height()};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QColor color = palette().color(QPalette::WindowText);
        if (!m_label.isActive)
            color.setAlphaF(0.5);
        const QFontMetrics metrics = fontMetrics();
        const int textWidth = metrics.horizontalAdvance(m_label.title);
        // With a right alignment the chevron ends at the right edge: width 80, text 40, chevron 3
        // + 9 gives 52, so the text starts at 28.
        const int contentWidth = textWidth + (m_label.chevronSymbol.isEmpty() ? 0 : chevronSpacing + chevronSize);
        int left = 0;
        if (m_alignment & Qt::AlignRight)
            left = width() - contentWidth;
        painter.setPen(color);
        painter.drawText(QRect(left, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         m_label.title);
        if (!m_label.chevronSymbol.isEmpty()) {
            QColor secondary = palette().color(QPalette::WindowText);
            secondary.setAlphaF(0.5);
            const QPixmap chevron = tintedSymbol(m_label.chevronSymbol, secondary, chevronSize, devicePixelRatioF());
            painter.drawPixmap(left + textWidth + chevronSpacing, (height() - chevronSize) / 2, chevron);
        }
        // The paint replaces any style drawing, so the focus frame is drawn here.
        if (hasFocus()) {
            painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
            painter.drawRect(rect().adjusted(0, 0, -1, -1));
        }
    }

private:
    Qt::Alignment m_alignment;
    FilePaneSortHeader::ColumnLabel m_label;
};

} // namespace

const QList<FilePaneSortHeader::Column> &FilePaneSortHeader::columns()
{
    // Built at the first call; the titles stay as they were then.
    static const QList<Column> all = {
        {SFTPViewsTexts::columnName(), FileSortKey::name},
        {SFTPViewsTexts::columnSize(), FileSortKey::size},
        {SFTPViewsTexts::columnPermissions(), FileSortKey::kind},
        {SFTPViewsTexts::columnDate(), FileSortKey::modified},
    };
    return all;
}

FilePaneSortHeader::ColumnLabel FilePaneSortHeader::columnLabel(const QString &title, FileSortKey key,
                                                                FileSortKey sortKey, bool ascending)
{
    ColumnLabel label;
    label.title = title;
    // Only the column whose key matches gets a chevron: up when ascending, down otherwise.
    label.isActive = key == sortKey;
    if (label.isActive)
        label.chevronSymbol = ascending ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down");
    return label;
}

FilePaneSortHeader::FilePaneSortHeader(ToggleHandler onToggle, QWidget *parent)
    : QWidget(parent)
    , m_onToggle(std::move(onToggle))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    for (const Column &column : columns()) {
        // Buttons are appended in columns() order, so a button's index in m_buttons is its
        // column's index, which setSort, shownLabel and placeButtons rely on. Only the size column
        // is right-aligned.
        auto *button = new SortColumnButton(column.key == FileSortKey::size ? Qt::AlignRight : Qt::AlignLeft, this);
        // The key is captured by value; with no handler a click does nothing.
        connect(button, &QAbstractButton::clicked, this, [this, key = column.key] {
            if (m_onToggle)
                m_onToggle(key);
        });
        m_buttons.append(button);
    }
    // Gives every button its first label from the members' starting sort.
    setSort(m_sortKey, m_ascending);
    // Every button uses the same caption font, so the first one's height serves for all.
    const int buttonHeight = m_buttons.first()->sizeHint().height();
    setFixedHeight(buttonHeight + 2 * verticalPadding);
}

void FilePaneSortHeader::setSort(FileSortKey key, bool ascending)
{
    m_sortKey = key;
    m_ascending = ascending;
    for (qsizetype i = 0; i < columns().size(); ++i) {
        // The cast holds because the constructor only appends SortColumnButton.
        auto *button = static_cast<SortColumnButton *>(m_buttons.at(i));
        button->setLabel(columnLabel(columns().at(i).title, columns().at(i).key, key, ascending));
    }
}

void FilePaneSortHeader::setTrailingInset(int inset)
{
    if (inset == m_trailingInset)
        return;
    m_trailingInset = inset;
    placeButtons();
}

FilePaneSortHeader::ColumnLabel FilePaneSortHeader::shownLabel(int column) const
{
    return static_cast<SortColumnButton *>(m_buttons.at(column))->label();
}

void FilePaneSortHeader::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor background = palette().color(QPalette::Window);
    background.setAlphaF(0.5);
    painter.fillRect(rect(), background);
}

void FilePaneSortHeader::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A new font changes the measured widths, and with them which columns fit.
    if (event->type() == QEvent::FontChange)
        placeButtons();
}

void FilePaneSortHeader::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeButtons();
}

void FilePaneSortHeader::placeButtons()
{
    // The trailing inset is taken off the right edge before the cells are computed.
    const QRect area = rect().adjusted(0, verticalPadding, -m_trailingInset, -verticalPadding);
    // The rows' font: the pane's, which the header shares.
    const FilePaneColumns::Cells cells = FilePaneColumns::cells(area, FilePaneColumns::widths(font()));
    // Same order as columns(): name, size, permissions, date.
    const QRect shown[] = {cells.name, cells.size, cells.permissions, cells.date};
    for (int column = 0; column < 4; ++column) {
        // A column that left the rows leaves the header too.
        m_buttons.at(column)->setVisible(!shown[column].isNull());
        if (!shown[column].isNull())
            m_buttons.at(column)->setGeometry(shown[column]);
    }
}
