#pragma once

#include <QString>
#include <stdexcept>

// Raised when a stored JSON document does not have the shape a model requires. The text names the offending
// key path in English, for the log.
class JsonDecodeError : public std::runtime_error {
public:
    explicit JsonDecodeError(const QString &message)
        : std::runtime_error(message.toStdString())
    {}

    QString message() const { return QString::fromStdString(what()); }
};
