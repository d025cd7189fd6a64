#pragma once

#include <QIcon>
#include <QString>

class QAbstractButton;
class QAction;
class QObject;

// The standard label of a button: a title with a symbol. The container decides whether it shows the icon, the
// title or both (a tool bar by its button style, a push button shows both).
struct LabelledIcon {
    QString title;
    QString systemImage;

    QIcon icon() const;
    void applyTo(QAbstractButton *button) const;
    void applyTo(QAction *action) const;
    QAction *makeAction(QObject *parent) const;
};

LabelledIcon labelledIcon(const QString &title, const QString &systemImage);

// "Trennen" with the symbol "xmark.circle", for the main tool bar and the terminal headers.
LabelledIcon disconnectButtonLabel();
