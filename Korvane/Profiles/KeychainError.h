#pragma once

#include "Korvane/Platform/AppError.h"

// The failure of a keyring operation.
class KeychainError : public AppError {
public:
    enum class Kind {
        // The Secret Service answered with an error; the payload is its error code.
        unhandledStatus,
        // The secret has no UTF-8 form (it holds an unpaired surrogate).
        invalidSecret,
        // The stored secret is not UTF-8 text, or could not be read from an unlocked item.
        unexpectedData,
        // The secret, or the collection that would receive it, is locked.
        locked,
        // No Secret Service answers on the session bus.
        serviceUnavailable,
    };

    static KeychainError unhandledStatus(qint32 status) { return KeychainError(Kind::unhandledStatus, status); }
    static KeychainError invalidSecret() { return KeychainError(Kind::invalidSecret); }
    static KeychainError unexpectedData() { return KeychainError(Kind::unexpectedData); }
    static KeychainError locked() { return KeychainError(Kind::locked); }
    static KeychainError serviceUnavailable() { return KeychainError(Kind::serviceUnavailable); }

    Kind kind() const { return m_kind; }
    // The payload of `unhandledStatus`; 0 for the other cases.
    qint32 status() const { return m_status; }

    QString errorDescription() const override;
    QString debugDescription() const override;

    friend bool operator==(const KeychainError &left, const KeychainError &right)
    {
        return left.m_kind == right.m_kind && left.m_status == right.m_status;
    }

private:
    explicit KeychainError(Kind kind, qint32 status = 0)
        : m_kind(kind)
        , m_status(status)
    {}

    Kind m_kind;
    qint32 m_status;
};
