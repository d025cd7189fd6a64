/*
 * Builds a self-deleting, window-modal message box with the title as its bold first line and the
 * message as informative text, all in plain text. It also widens the message label so that a long
 * line with no place to break still fits. The box is returned unopened.
 */
#include "Korvane/Platform/Widgets/AlertBox.h"

#include <QLabel>
#include <QMessageBox>
#include <algorithm>

QMessageBox *makeAlertBox(QWidget *parent, const QString &title, const QString &message)
{
    auto *box = new QMessageBox(parent);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(message);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Runs after both texts are set, so it reaches every label the box holds by then.
    for (QLabel *label : box->findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);
    if (auto *titleLabel = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
        QFont font = titleLabel->font();
        font.setBold(true);
        titleLabel->setFont(font);
    }
    // Wide enough for the message's longest line (a SHA-256 fingerprint has no place to wrap), within reason.
    if (auto *messageLabel = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))) {
        const QFontMetrics metrics = messageLabel->fontMetrics();
        // The width has a floor of 34 'M' widths and a cap of 60. With a 10-pixel M, a 450-pixel
        // line asks for 460 and a 700-pixel line stops at 600.
        int widest = metrics.horizontalAdvance(QLatin1Char('M')) * 34;
        for (const QString &line : message.split(QLatin1Char('\n')))
            widest = std::max(widest, metrics.horizontalAdvance(line) + metrics.horizontalAdvance(QLatin1Char('M')));
        messageLabel->setMinimumWidth(std::min(widest, metrics.horizontalAdvance(QLatin1Char('M')) * 60));
    }
    return box;
}
