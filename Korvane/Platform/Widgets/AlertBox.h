#pragma once

#include <QString>

class QMessageBox;
class QWidget;

// A window-modal alert over `parent` that deletes itself when closed: the title as its bold first line, the
// message below it. Both are shown as plain text, since messages carry outside text (hosts, fingerprints,
// error texts). The caller adds the buttons and opens it with open().
QMessageBox *makeAlertBox(QWidget *parent, const QString &title, const QString &message);
