#pragma once

// Readable Qt values in GoogleTest failure messages. Included into every test source by the build.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <ostream>

inline void PrintTo(const QString &value, std::ostream *os)
{
    *os << '"' << value.toStdString() << '"';
}

inline void PrintTo(const QByteArray &value, std::ostream *os)
{
    *os << "QByteArray(\"" << value.toStdString() << "\")";
}

inline void PrintTo(const QStringList &value, std::ostream *os)
{
    *os << '[';
    for (qsizetype i = 0; i < value.size(); ++i)
        *os << (i ? ", " : "") << '"' << value.at(i).toStdString() << '"';
    *os << ']';
}

inline void PrintTo(const QUuid &value, std::ostream *os)
{
    *os << value.toString().toStdString();
}
