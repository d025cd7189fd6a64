#pragma once

#include "Korvane/Platform/AppError.h"

// Why "profiles.json" could not be loaded. The file itself is left as it is.
class ProfileStoreError : public AppError {
public:
    enum class Kind {
        // The file exists but could not be read; the payload is the system's reason.
        readFailed,
        // The file is not a profile list this version understands; the payload names what is wrong.
        invalidData,
    };

    static ProfileStoreError readFailed(QString path, QString reason)
    {
        return ProfileStoreError(Kind::readFailed, std::move(path), std::move(reason));
    }
    static ProfileStoreError invalidData(QString path, QString detail)
    {
        return ProfileStoreError(Kind::invalidData, std::move(path), std::move(detail));
    }

    Kind kind() const { return m_kind; }
    const QString &path() const { return m_path; }
    const QString &detail() const { return m_detail; }

    QString errorDescription() const override;
    QString debugDescription() const override;
    // Both texts without the file's path; of readFailed with the system's reason, of invalidData without the
    // decoder's detail, which may quote the file.
    QString causeDescription() const override;

private:
    ProfileStoreError(Kind kind, QString path, QString detail)
        : m_kind(kind)
        , m_path(std::move(path))
        , m_detail(std::move(detail))
    {}

    Kind m_kind;
    QString m_path;
    QString m_detail;
};
