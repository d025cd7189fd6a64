/*
 * Applies a title and a symbol to a button or an action as its text, icon and tooltip. The text
 * gets '&' doubled, while the tooltip shows the title exactly as written.
 */
#include "Korvane/Platform/Widgets/LabelledIcon.h"

#include "Korvane/Platform/Widgets/PlainTextToolTip.h"
#include "Korvane/Platform/Widgets/SymbolIcons.h"

#include <QAbstractButton>
#include <QAction>

namespace {

// Titles are fixed texts, but a literal '&' must not become a mnemonic.
QString escapedForMnemonic(const QString &title)
{
    QString escaped = title;
    // This way "A&B" shows as "A&B" instead of "AB" with the B underlined.
    escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return escaped;
}

} // namespace

QIcon LabelledIcon::icon() const
{
    // A symbol outside the SymbolIcons table gives a null icon.
    return SymbolIcons::icon(systemImage);
}

void LabelledIcon::applyTo(QAbstractButton *button) const
{
    button->setText(escapedForMnemonic(title));
    button->setIcon(icon());
    button->setToolTip(plainTextToolTip(title));
}

void LabelledIcon::applyTo(QAction *action) const
{
    action->setText(escapedForMnemonic(title));
    action->setIcon(icon());
    action->setToolTip(plainTextToolTip(title));
}

QAction *LabelledIcon::makeAction(QObject *parent) const
{
    // The parent owns the action, which is set up the same way as a button.
    auto *action = new QAction(parent);
    applyTo(action);
    return action;
}

LabelledIcon labelledIcon(const QString &title, const QString &systemImage)
{
    return LabelledIcon{title, systemImage};
}

LabelledIcon disconnectButtonLabel()
{
    return labelledIcon(QStringLiteral("Trennen"), QStringLiteral("xmark.circle"));
}
