#pragma once

#include <QString>
#include <QStringList>

// Splits a text at every Unicode white-space character (blank, tab, line breaks, no-break space and the other
// Unicode spaces) and drops the empty fields. Shared by the key-scan parser and the SFTP listing parser.
QStringList splitFields(const QString &text);
