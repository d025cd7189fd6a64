#pragma once

#include "Korvane/Platform/AppError.h"
#include "Korvane/SFTP/Model/SFTPModelTexts.h"

#include <QString>

// A name that would lead out of its folder (see PaneRules::isPlainName), with the German text of the refusal.
class InvalidNameError : public AppError {
public:
    explicit InvalidNameError(QString name)
        : m_name(std::move(name))
    {}

    const QString &name() const { return m_name; }

    QString errorDescription() const override { return SFTPModelTexts::invalidName(); }
    QString debugDescription() const override
    {
        return QStringLiteral("invalidName(\"") + m_name + QStringLiteral("\")");
    }
    // The refusal without the typed name.
    QString causeDescription() const override { return errorDescription() + QStringLiteral(" invalidName"); }

private:
    QString m_name;
};
