/*
 * Shows a path as a row of crumb buttons with chevrons between them, in a scroll area whose bars
 * are hidden. `segments` splits the path; `rebuild` deletes the old row's widgets and makes one
 * button per crumb, each passing its own path to the select handler. `setPath` rebuilds only on a
 * changed path, and a widening row is scrolled to its right end so the last crumb stays visible.
 */
#include "Korvane/SFTP/Views/PathBreadcrumbs.h"

#include "Korvane/Platform/Widgets/OutsideText.h"
#include "Korvane/Platform/Widgets/TintedSymbol.h"
#include "Korvane/SFTP/Views/FileItemRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolButton>

namespace {

// Room around a crumb's text: a crumb is its text's width plus 12 and its font height plus 4
// pixels.
constexpr int crumbHorizontalPadding = 6;
constexpr int crumbVerticalPadding = 2;

// A flat button with the crumb's text; the shown folder's crumb sits on a tinted rounded rectangle.
class CrumbButton : public QToolButton {
public:
    CrumbButton(const BreadcrumbSegment &segment, bool isLast, QWidget *parent)
        : QToolButton(parent)
        , m_isLast(isLast)
    {
        setText(OutsideText::buttonText(segment.label));
        setAccessibleName(OutsideText::oneLine(segment.label));
        setToolTip(OutsideText::toolTip(segment.path));
        setAutoRaise(true);
        setToolButtonStyle(Qt::ToolButtonTextOnly);
        setFocusPolicy(Qt::TabFocus);
        setFont(FileItemRow::captionFont(font()));
        setCheckable(false);
        setProperty("isShownFolder", isLast);
    }

    // Measures the text as drawn: the button text doubles each "&", so "a&&b" is measured as
    // "a&b"; otherwise a crumb with an ampersand would be wider than what it shows.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics = fontMetrics();
        QString shown = text();
        shown.replace(QStringLiteral("&&"), QStringLiteral("&"));
        return {metrics.horizontalAdvance(shown) + 2 * crumbHorizontalPadding,
                metrics.height() + 2 * crumbVerticalPadding};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::Highlight);
        // The shown folder is always tinted at 15%, another crumb at 8% only while hovered; a
        // fully transparent fill is skipped.
        fill.setAlphaF(m_isLast ? 0.15 : (underMouse() ? 0.08 : 0.0));
        if (fill.alpha() > 0) {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(rect()), 4, 4);
            painter.fillPath(shape, fill);
        }
        if (isDown()) {
            QColor pressed = palette().color(QPalette::Highlight);
            pressed.setAlphaF(0.25);
            QPainterPath shape;
            shape.addRoundedRect(QRectF(rect()), 4, 4);
            painter.fillPath(shape, pressed);
        }
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(font());
        // The text was made for a button ("&" doubled): draw it as the button would, mnemonic hidden.
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, text());
        if (hasFocus()) {
            QColor focus = palette().color(QPalette::Highlight);
            painter.setPen(QPen(focus, 1));
            painter.setBrush(Qt::NoBrush);
            // Inset by half a pixel so the one-pixel ring falls on whole pixels inside the button.
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        }
    }
    void enterEvent(QEnterEvent *event) override
    {
        QToolButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent *event) override
    {
        QToolButton::leaveEvent(event);
        update();
    }

private:
    bool m_isLast;
};

} // namespace

PathBreadcrumbs::PathBreadcrumbs(bool isRemote, SelectHandler onSelect, QWidget *parent)
    : QScrollArea(parent)
    , m_isRemote(isRemote)
    , m_onSelect(std::move(onSelect))
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row fills the viewport where it can and grows past it when the crumbs need more width.
    setWidgetResizable(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);

    m_row = new QWidget;
    m_row->setAutoFillBackground(false);
    m_layout = new QHBoxLayout(m_row);
    m_layout->setContentsMargins(12, 4, 12, 4);
    m_layout->setSpacing(2);
    setWidget(m_row);

    // A longer path widens the row: keep its end, the shown folder, in view.
    connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this,
            [this](int, int maximum) { horizontalScrollBar()->setValue(maximum); });
    // Builds the row for the initial empty path, a single "/" crumb, and sets `m_built`, so a
    // later `setPath` with the same path is skipped.
    rebuild();
}

// For "/home/me" the crumbs are "/"→"/", "home"→"/home", "me"→"/home/me"; for "a/b" the leading
// slash is cut from each accumulated path, giving "a"→"a", "b"→"a/b". "/" alone gives only its
// root crumb.
QList<BreadcrumbSegment> PathBreadcrumbs::segments(const QString &path)
{
    QList<BreadcrumbSegment> result;
    const bool absolute = path.startsWith(QLatin1Char('/'));
    if (absolute)
        result.append({QStringLiteral("/"), QStringLiteral("/")});
    QString accumulated;
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        accumulated += QLatin1Char('/') + part;
        result.append({part, absolute ? accumulated : accumulated.mid(1)});
    }
    if (result.isEmpty())
        result.append({QStringLiteral("/"), QString()});
    return result;
}

void PathBreadcrumbs::setPath(const QString &path)
{
    if (m_built && path == m_path)
        return;
    m_path = path;
    rebuild();
}

int PathBreadcrumbs::chevronCount() const
{
    // Chevrons are told from crumbs by their object name; only the row's direct children count.
    return int(m_row->findChildren<QLabel *>(QStringLiteral("chevron"), Qt::FindDirectChildrenOnly).size());
}

QSize PathBreadcrumbs::sizeHint() const
{
    return {QScrollArea::sizeHint().width(), m_row->sizeHint().height()};
}

QSize PathBreadcrumbs::minimumSizeHint() const
{
    // Zero width lets the layout narrow the bar below its crumbs' width; the overflow scrolls out
    // of view.
    return {0, m_row->sizeHint().height()};
}

void PathBreadcrumbs::paintEvent(QPaintEvent *)
{
    // Fills the viewport with half-transparent window colour, since neither the viewport nor the
    // row fills its own background.
    QPainter painter(viewport());
    QColor background = palette().color(QPalette::Window);
    background.setAlphaF(0.5);
    painter.fillRect(viewport()->rect(), background);
}

void PathBreadcrumbs::rebuild()
{
    m_built = true;
    // Removes every layout item, the trailing stretch included, and deletes the widgets it holds;
    // `m_buttons` is cleared because its pointers now point at deleted buttons.
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_buttons.clear();

    const QList<BreadcrumbSegment> crumbs = segments(m_path);
    const QFont caption = FileItemRow::captionFont(font());
    QColor secondary = palette().color(QPalette::WindowText);
    secondary.setAlphaF(0.5);
    const int chevronSize = QFontMetrics(FileItemRow::captionFont(caption)).height() - 4;
    for (qsizetype i = 0; i < crumbs.size(); ++i) {
        const BreadcrumbSegment segment = crumbs.at(i);
        // Only the last crumb, the shown folder, is highlighted.
        auto *button = new CrumbButton(segment, i == crumbs.size() - 1, m_row);
        // Each button captures its own path by value, so a click passes the path as it was when
        // the row was built.
        connect(button, &QToolButton::clicked, this, [this, path = segment.path] {
            if (m_onSelect)
                m_onSelect(path);
        });
        m_layout->addWidget(button);
        m_buttons.append(button);
        // A chevron follows each crumb but the last, so n crumbs have n−1 chevrons.
        if (i < crumbs.size() - 1) {
            auto *chevron = new QLabel(m_row);
            chevron->setObjectName(QStringLiteral("chevron"));
            chevron->setPixmap(
                tintedSymbol(QStringLiteral("chevron.right"), secondary, chevronSize, devicePixelRatioF()));
            m_layout->addWidget(chevron);
        }
    }
    // The stretch keeps the crumbs at the left when they are narrower than the bar.
    m_layout->addStretch(1);
    // Children added to a row on screen stay hidden until the loop shows them, and hidden ones count for nothing in
    // the row's size: shown now, the height below is that of the crumbs.
    for (QWidget *child : m_row->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        child->show();
    setFixedHeight(m_row->sizeHint().height());
}
