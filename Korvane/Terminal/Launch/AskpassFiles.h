#pragma once

#include <QDateTime>
#include <QString>

// The helper files through which the ssh child reads a stored password or passphrase without a prompt: a secret
// file and a script that prints it, named after the secret's keyring account, in a private folder. They are
// overwritten by each new session of the same profile and removed by an age purge before every write and by a
// purge of the whole folder when the application starts and quits.
class AskpassFiles {
public:
    struct Paths {
        QString scriptPath;
        QString secretPath;
    };

    static constexpr int staleAgeSeconds = 300;

    // The folder's location; nothing is created.
    static QString directory();
    // The base name of an account's files ("/" becomes "_").
    static QString baseName(const QString &account);
    // The script's exact text for a secret file. A passphrase script answers only the key-passphrase prompt.
    static QByteArray scriptText(const QString &secretPath, bool isPassphrase);

    // Purges stale files, then writes the pair. Throws SystemError on failure.
    static Paths write(const QString &secret, const QString &account,
                       const QDateTime &now = QDateTime::currentDateTimeUtc());
    // Both purges act only on a real folder owned by this user and remove only its regular files and links (never
    // what a link points to, never a subfolder's contents); another folder is logged and left alone. Never fail.
    // Removes visible entries last modified at or before `now - ageSeconds`.
    static void purgeStale(int ageSeconds = staleAgeSeconds, const QDateTime &now = QDateTime::currentDateTimeUtc());
    // Removes every entry, hidden ones included; the folder stays.
    static void purgeAll();
};
