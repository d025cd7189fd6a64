/*
 * Builds a window-modal message box that deletes itself when closed. It shows the title twice, as
 * window title and as bold main text, with the message as informative text below it. Every label
 * shows plain text, so markup in either string appears literally.
 */
#include "Korvane/App/AlertBox.h"

#include <QLabel>
#include <QMessageBox>

QMessageBox *makeAlertBox(QWidget *parent, const QString &title, const QString &message)
{
    auto *box = new QMessageBox(parent);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(message);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    for (QLabel *label : box->findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);
    // Relies on Qt's internal label names; if a name is not found, that step is skipped.
    if (auto *titleLabel = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
        QFont font = titleLabel->font();
        font.setBold(true);
        titleLabel->setFont(font);
    }
    // Wide enough for a SHA-256 fingerprint on one line.
    if (auto *messageLabel = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        messageLabel->setMinimumWidth(messageLabel->fontMetrics().horizontalAdvance(QLatin1Char('M')) * 34);
    return box;
}
