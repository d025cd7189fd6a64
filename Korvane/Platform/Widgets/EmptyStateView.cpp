/*
 * Stacks a greyed 48-pixel symbol, a large bold title and a wrapped, muted description. Equal
 * stretches above and below centre the stack vertically. Only the title can be changed after
 * construction.
 */
#include "Korvane/Platform/Widgets/EmptyStateView.h"

#include "Korvane/Platform/Widgets/SymbolIcons.h"

#include <QLabel>
#include <QVBoxLayout>

EmptyStateView::EmptyStateView(const QString &title, const QString &systemImage, const QString &description,
                               QWidget *parent)
    : QWidget(parent)
{
    auto *icon = new QLabel(this);
    icon->setAlignment(Qt::AlignHCenter);
    // The Disabled mode gives the symbol the style's muted look.
    icon->setPixmap(SymbolIcons::icon(systemImage).pixmap(48, 48, QIcon::Disabled));

    m_title = new QLabel(title, this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignHCenter);
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    // The title is 1.4 times the inherited size, so a 10-point font becomes 14 points.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    m_title->setFont(titleFont);

    m_description = new QLabel(description, this);
    m_description->setTextFormat(Qt::PlainText);
    m_description->setAlignment(Qt::AlignHCenter);
    m_description->setWordWrap(true);
    m_description->setForegroundRole(QPalette::PlaceholderText);
    // An empty description hides its label so that it takes no space. Since there is no setter,
    // this is decided only here.
    m_description->setVisible(!description.isEmpty());

    auto *layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addWidget(icon);
    layout->addSpacing(8);
    layout->addWidget(m_title);
    layout->addWidget(m_description);
    layout->addStretch(1);
}

QString EmptyStateView::title() const
{
    return m_title->text();
}

void EmptyStateView::setTitle(const QString &title)
{
    m_title->setText(title);
}

QString EmptyStateView::description() const
{
    return m_description->text();
}
