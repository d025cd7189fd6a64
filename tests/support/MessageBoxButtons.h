#pragma once

// The button of an alert that a user picks by its text.
#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

inline QPushButton *buttonWithText(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *button : box->buttons()) {
        if (button->text() == text)
            return qobject_cast<QPushButton *>(button);
    }
    return nullptr;
}
