/*
 * Declares the three authentication methods and the helpers that list, name, parse and classify
 * them.
 */
#pragma once

#include <QList>
#include <QString>
#include <optional>

enum class AuthenticationMethod { password, privateKey, privateKeyWithPassphrase };

namespace AuthenticationMethods {

const QList<AuthenticationMethod> &allCases();
QString rawValue(AuthenticationMethod method);
// Returns nullopt for any text that rawValue never produces.
std::optional<AuthenticationMethod> fromRawValue(const QString &rawValue);
// The text of the editor's method picker.
QString label(AuthenticationMethod method);
bool usesPrivateKey(AuthenticationMethod method);

} // namespace AuthenticationMethods
