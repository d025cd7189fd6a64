#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Generic secrets in the desktop keyring (the Secret Service over D-Bus, through libsecret): one item per service
// and account, created in the default collection with the account as its label. Nothing here prompts the user:
// a locked keyring is reported as locked, never mistaken for a missing item and never waited on. Safe to call
// from any thread.
namespace SecretStore {

enum class Outcome {
    done,
    // Lookup only: no item with this service and account.
    notFound,
    // The item, or the default collection that would hold it, is locked.
    locked,
    // No Secret Service could be reached on the session bus.
    unavailable,
    // The item exists and is unlocked, yet its secret could not be read.
    unreadable,
    // The service answered with an error: `code` and `message` are those of the GError.
    failed,
};

struct Status {
    Outcome outcome = Outcome::done;
    int code = 0;
    // The GError text, for logs; never shown as the user's text.
    QString message;
};

// On `done`, `secret` receives the stored bytes; the caller wipes them after use.
Status lookup(const QString &service, const QString &account, QByteArray &secret);
// Replaces the secret of an existing item (keeping its other attributes) or creates the item.
Status store(const QString &service, const QString &account, QByteArrayView secret);
// Deletes every item with this service and account; none at all counts as done (unless the default collection
// is locked, where "none" cannot be told apart from "hidden").
Status remove(const QString &service, const QString &account);

} // namespace SecretStore
