/*
 * Maps each authentication method to a raw text and a German picker label, and maps a raw text
 * back to its method by searching allCases().
 */
#include "Korvane/Profiles/AuthenticationMethod.h"

namespace AuthenticationMethods {

const QList<AuthenticationMethod> &allCases()
{
    // The order of the cases; fromRawValue searches them in this order.
    static const QList<AuthenticationMethod> cases = {AuthenticationMethod::password, AuthenticationMethod::privateKey,
                                                      AuthenticationMethod::privateKeyWithPassphrase};
    return cases;
}

// These exact, case-sensitive spellings are the only texts fromRawValue accepts back.
QString rawValue(AuthenticationMethod method)
{
    switch (method) {
    case AuthenticationMethod::password:
        return QStringLiteral("password");
    case AuthenticationMethod::privateKey:
        return QStringLiteral("privateKey");
    case AuthenticationMethod::privateKeyWithPassphrase:
        return QStringLiteral("privateKeyWithPassphrase");
    }
    Q_UNREACHABLE();
}

std::optional<AuthenticationMethod> fromRawValue(const QString &text)
{
    for (AuthenticationMethod method : allCases()) {
        if (rawValue(method) == text)
            return method;
    }
    return std::nullopt;
}

QString label(AuthenticationMethod method)
{
    switch (method) {
    case AuthenticationMethod::password:
        return QStringLiteral("Passwort");
    case AuthenticationMethod::privateKey:
        return QStringLiteral("Private Key");
    case AuthenticationMethod::privateKeyWithPassphrase:
        return QStringLiteral("Private Key + Passphrase");
    }
    Q_UNREACHABLE();
}

bool usesPrivateKey(AuthenticationMethod method)
{
    // Both key methods count, so only password returns false.
    return method != AuthenticationMethod::password;
}

} // namespace AuthenticationMethods
