#pragma once

#include "Korvane/Platform/AppError.h"

#include <QString>

// A local file-system call that failed, with the system's error number. Its debug text carries the system's
// English error text ("No such file or directory", "Permission denied") for the error texts shown to the user.
class LocalFileError : public AppError {
public:
    enum class Case { readDirectoryFailed, readAttributesFailed };

    LocalFileError(Case errorCase, QString path, int errorNumber);

    Case errorCase() const { return m_case; }
    const QString &path() const { return m_path; }
    int errorNumber() const { return m_errorNumber; }

    QString errorDescription() const override;
    QString debugDescription() const override;
    // The system's English text of the error number, without the path.
    QString causeDescription() const override;

private:
    Case m_case;
    QString m_path;
    int m_errorNumber;
};
