#pragma once

#include "Korvane/Platform/AppError.h"

#include <QString>

// known_hosts.json exists but cannot be decoded. The decoder's English detail stays out of both texts (it
// would be misread by the keyword mapping, "key not found" as a missing file) and goes to the log instead.
class KnownHostsStoreError : public AppError {
public:
    static KnownHostsStoreError damaged(QString path, QString detail);

    const QString &path() const { return m_path; }
    const QString &detail() const { return m_detail; }

    QString errorDescription() const override;
    // "damaged(<path>)".
    QString debugDescription() const override;
    // Both texts without the file's path.
    QString causeDescription() const override;

private:
    KnownHostsStoreError(QString path, QString detail);

    QString m_path;
    QString m_detail;
};
