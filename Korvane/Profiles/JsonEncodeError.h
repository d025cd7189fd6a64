#pragma once

#include <QString>
#include <stdexcept>

// Raised when a model holds a value that its stored form cannot carry; the write is refused rather than writing
// something that would not read back. The text is English, for the log.
class JsonEncodeError : public std::runtime_error {
public:
    explicit JsonEncodeError(const QString &message)
        : std::runtime_error(message.toStdString())
    {}

    QString message() const { return QString::fromStdString(what()); }
};
