/*
 * Checks how errors from the app's subsystems become a ConnectionError kind and the German text a
 * user sees. ConnectionError::classify keeps a ConnectionError's own kind, sorts system errors by
 * their number and plain errors by ordered keyword rows, and ends at `other`. userFacingMessage
 * shows the app's own errors by their own text, common system errors by a German table keyed by
 * number, and everything else through ordered keyword groups, with the error's own text as the
 * fallback. The SFTPServiceError cases build longer messages that name every place an entry may
 * be. ErrorDescription::of(...).generic keeps paths and the underlying failure's debug text for
 * the log.
 */
#include "Korvane/Platform/AppError.h"
#include "Korvane/Platform/ErrorDescription.h"
#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/Profiles/ConnectionError.h"
#include "Korvane/Profiles/HostKeyVerificationError.h"
#include "Korvane/Profiles/KnownHostsStoreError.h"
#include "Korvane/Profiles/ProfileStoreError.h"
#include "Korvane/Profiles/SSHClientAuthError.h"
#include "Korvane/Profiles/SystemError.h"
#include "Korvane/Profiles/UserFacingMessage.h"
#include "Korvane/SFTP/Engine/LocalFileError.h"
#include "Korvane/SFTP/Engine/SFTPServiceError.h"
#include "Korvane/SFTP/Model/InvalidNameError.h"
#include "Korvane/Terminal/Launch/SSHServiceError.h"
#include "Korvane/Tunnels/TunnelServiceError.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// An error of a later subsystem: its own German text and an English case name with payload.
class SampleServiceError : public AppError {
public:
    // Both texts are stored as given. errorDescription is what userFacingMessage shows when no
    // keyword matches, and debugDescription is the case-name text in which keywords are also
    // looked for.
    SampleServiceError(QString description, QString debug)
        : m_description(std::move(description))
        , m_debug(std::move(debug))
    {}
    QString errorDescription() const override { return m_description; }
    QString debugDescription() const override { return m_debug; }

private:
    QString m_description;
    QString m_debug;
};

// Builds a std::runtime_error that carries only the given text: an error with no case of its own,
// so classification and the user text can go only by that text.
std::runtime_error plain(const char *text)
{
    return std::runtime_error(text);
}

struct ClassifyCase {
    const char *text;
    ConnectionError::Case expected;
};

struct MessageCase {
    const char *text;
    const char *expected;
};

} // namespace

TEST(ConnectionError, ClassifiesByTheFirstMatchingKeywordRow)
{
    // Matching ignores case, as "Connection Refused" shows. Rows are tried in a fixed order and
    // the first match wins. Text that fits no row, such as a bare "permission denied" or a case
    // name like "sftpUnavailable", ends as other.
    const ClassifyCase cases[] = {
        {"Authentication failed for user", ConnectionError::Case::authenticationFailed},
        {"ssh: Unable to authenticate using any method", ConnectionError::Case::authenticationFailed},
        {"connect: Connection Refused", ConnectionError::Case::refused},
        {"connect: No route to host", ConnectionError::Case::unreachable},
        {"Network is unreachable", ConnectionError::Case::unreachable},
        {"operation timed out", ConnectionError::Case::timedOut},
        {"read: Connection reset by peer", ConnectionError::Case::lost},
        {"write: Broken pipe", ConnectionError::Case::lost},
        {"Software caused connection aborted", ConnectionError::Case::lost},
        {"bind: Address already in use", ConnectionError::Case::localPortInUse},
        // Both keywords: the refused row comes before any permission rule, which classification does not have.
        {"permission denied, then connection refused", ConnectionError::Case::refused},
        // Address-in-use is tested last of all.
        {"timed out while the address already in use", ConnectionError::Case::timedOut},
        {"permission denied", ConnectionError::Case::other},
        {"sftpUnavailable", ConnectionError::Case::other},
    };
    for (const ClassifyCase &row : cases) {
        // For a plain runtime_error, the message text is all that classify has to go by.
        const ConnectionError classified = ConnectionError::classify(plain(row.text));
        EXPECT_EQ(classified.kind(), row.expected) << row.text;
    }
}

TEST(ConnectionError, KeepsItselfAndWrapsOthersWithTheirOwnText)
{
    const ConnectionError timedOut = ConnectionError::classify(ConnectionError::timedOut());
    EXPECT_EQ(timedOut.kind(), ConnectionError::Case::timedOut);
    // The text of a ConnectionError is never searched again, even when it reads like another case.
    const ConnectionError wrapped = ConnectionError::classify(
        std::make_exception_ptr(ConnectionError::classify(plain("kaputt: connection refused?"))));
    EXPECT_EQ(wrapped.kind(), ConnectionError::Case::refused);

    const std::exception_ptr underlying = std::make_exception_ptr(plain("Something odd happened"));
    // Text matching no row gives other. It shows that text unchanged, names it in its debug text
    // as other(...), and keeps the same exception_ptr it was made from.
    const ConnectionError other = ConnectionError::classify(underlying);
    EXPECT_EQ(other.kind(), ConnectionError::Case::other);
    EXPECT_EQ(other.errorDescription(), QStringLiteral("Something odd happened"));
    EXPECT_EQ(other.debugDescription(), QStringLiteral("other(Something odd happened)"));
    EXPECT_EQ(other.underlying(), underlying);

    // Classified inside a handler, the reference keeps a pointer to the exception in flight.
    try {
        throw SampleServiceError(QStringLiteral("Eigener Text"), QStringLiteral("sampleCase"));
    } catch (const std::exception &error) {
        // SampleServiceError derives from AppError and is caught here as a std::exception. The
        // classified error still shows the German errorDescription given to it.
        const ConnectionError fromReference = ConnectionError::classify(error);
        ASSERT_TRUE(fromReference.underlying());
        EXPECT_EQ(fromReference.errorDescription(), QStringLiteral("Eigener Text"));
    }
}

TEST(ConnectionError, GermanTexts)
{
    // The port goes into both the German text and the debug case text, as localPortInUse(8022).
    EXPECT_EQ(ConnectionError::localPortInUse(8022).errorDescription(),
              QStringLiteral("Der lokale Port 8022 ist bereits belegt."));
    EXPECT_EQ(ConnectionError::authenticationFailed().errorDescription(),
              QStringLiteral("Authentifizierung fehlgeschlagen. Prüfe Benutzername, Passwort oder Private Key."));
    EXPECT_EQ(ConnectionError::refused().errorDescription(),
              QStringLiteral("Host erreichbar, aber der Port nimmt keine SSH-Verbindung an."));
    EXPECT_EQ(ConnectionError::unreachable().errorDescription(), QStringLiteral("Host nicht erreichbar."));
    EXPECT_EQ(ConnectionError::timedOut().errorDescription(),
              QStringLiteral("Host nicht erreichbar oder Netzwerk-Timeout."));
    EXPECT_EQ(ConnectionError::lost().errorDescription(), QStringLiteral("Die Verbindung wurde abgebrochen."));
    EXPECT_EQ(ConnectionError::localPortInUse(8022).debugDescription(), QStringLiteral("localPortInUse(8022)"));
}

TEST(UserFacingMessage, KeywordGroupsInTheirOrder)
{
    // Groups are tried in order. The first row holds both a permission keyword and a refused
    // keyword and gets the permission text, the reverse of classify's choice. German words such as
    // "Berechtigung", "belegt" or "nicht gefunden" count as much as English ones. Text that
    // matches no group, such as "sftp hiccup", is shown unchanged.
    const MessageCase cases[] = {
        {"open: Permission denied; connection refused",
         "Permission denied: Die Aktion wurde vom Zielsystem verweigert."},
        {"Keine Berechtigung", "Permission denied: Die Aktion wurde vom Zielsystem verweigert."},
        {"Authentifizierung abgelehnt",
         "Authentifizierung fehlgeschlagen. Prüfe Benutzername, Passwort oder Private Key."},
        {"Unable to authenticate", "Authentifizierung fehlgeschlagen. Prüfe Benutzername, Passwort oder Private Key."},
        {"Connection Refused", "Host erreichbar, aber der Port nimmt keine SSH-Verbindung an."},
        {"Bad port '0'", "Der angegebene Port ist ungültig."},
        {"ungueltige Ports", "Der angegebene Port ist ungültig."},
        {"Operation timed out", "Host nicht erreichbar oder Netzwerk-Timeout."},
        {"No route to host", "Host nicht erreichbar."},
        {"EADDRINUSE", "Der lokale Tunnel-Port ist bereits belegt."},
        {"Port ist bereits belegt", "Der lokale Tunnel-Port ist bereits belegt."},
        {"No such file or directory", "Datei oder Pfad wurde nicht gefunden."},
        {"Ordner nicht gefunden", "Datei oder Pfad wurde nicht gefunden."},
        {"SFTP subsystem unavailable", "SFTP ist für diese Verbindung nicht verfügbar."},
        // "sftp" without "unavailable" goes on to the next group.
        {"sftp: connection reset", "Die Verbindung wurde abgebrochen."},
        {"Verbindung abgebrochen", "Die Verbindung wurde abgebrochen."},
        {"sftp hiccup", "sftp hiccup"},
        {"Etwas ganz anderes", "Etwas ganz anderes"},
    };
    // Each row goes through the reference overload with a plain runtime_error, so only the keyword
    // groups decide the result.
    for (const MessageCase &row : cases)
        EXPECT_EQ(userFacingMessage(plain(row.text)), QString::fromUtf8(row.expected)) << row.text;
}

TEST(UserFacingMessage, OwnErrorsFirstThenBothTextsOfOtherErrors)
{
    // A ConnectionError shows its own text, `other` included, without any keyword look-up.
    EXPECT_EQ(userFacingMessage(ConnectionError::classify(plain("it said connection refused"))),
              QStringLiteral("Host erreichbar, aber der Port nimmt keine SSH-Verbindung an."));
    // An other built directly, with a null underlying error and the texts given in braces, shows
    // the first text, "no such file", with no not-found look-up.
    EXPECT_EQ(userFacingMessage(ConnectionError::other(nullptr, {QStringLiteral("no such file"), QStringLiteral("x")})),
              QStringLiteral("no such file"));
    // The host-key error shows its own German text, with the host and port it was given filled in.
    EXPECT_EQ(userFacingMessage(HostKeyVerificationError::noHostKeyFound(QStringLiteral("timed.out.example"), 22)),
              QStringLiteral("Host nicht erreichbar oder kein SSH-Host-Key lesbar: timed.out.example:22."));

    // Later errors take part with their case name: the generic text finds "sftp" and "unavailable".
    EXPECT_EQ(
        userFacingMessage(SampleServiceError(QStringLiteral("Kein Dateidienst."), QStringLiteral("sftpUnavailable"))),
        QStringLiteral("SFTP ist für diese Verbindung nicht verfügbar."));
    // Without a keyword their German text is shown, also an empty one.
    EXPECT_EQ(userFacingMessage(SampleServiceError(QStringLiteral("Ungültiger Befehl."), QStringLiteral("badCommand"))),
              QStringLiteral("Ungültiger Befehl."));
    // An empty German text stays empty, rather than becoming the case name or the unknown-error
    // text.
    EXPECT_EQ(userFacingMessage(SampleServiceError(QString(), QStringLiteral("silent"))), QString());
}

TEST(UserFacingMessage, TakesExceptionPointersOfAnyKind)
{
    // The exception_ptr overload treats a stored ConnectionError as the reference overload does,
    // and a stored runtime_error goes through the keyword groups.
    EXPECT_EQ(userFacingMessage(std::make_exception_ptr(ConnectionError::lost())),
              QStringLiteral("Die Verbindung wurde abgebrochen."));
    EXPECT_EQ(userFacingMessage(std::make_exception_ptr(plain("Broken pipe"))),
              QStringLiteral("Die Verbindung wurde abgebrochen."));
    // An exception that is not a std::exception, such as an int, and a null exception_ptr both
    // give the generic unknown-error text.
    EXPECT_EQ(userFacingMessage(std::make_exception_ptr(42)), QStringLiteral("Unbekannter Fehler"));
    EXPECT_EQ(userFacingMessage(std::exception_ptr()), QStringLiteral("Unbekannter Fehler"));
}

TEST(SystemError, EnglishTextsUnderAGermanLocale)
{
    // A German locale of our own, so that glibc really translates its messages in this process.
    QTemporaryDir locales;
    ASSERT_TRUE(locales.isValid());
    QProcess localedef;
    // localedef compiles glibc's de_DE source with UTF-8 into the temporary folder, so the test
    // does not depend on a German locale being installed.
    localedef.start(QStringLiteral("localedef"),
                    {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
                     locales.filePath(QStringLiteral("de_DE.UTF-8"))});
    // Compiling a locale can take a while, so up to 60 seconds are allowed; on failure,
    // localedef's error output is reported.
    ASSERT_TRUE(localedef.waitForFinished(60000));
    ASSERT_EQ(localedef.exitCode(), 0) << localedef.readAllStandardError().toStdString();
    // LOCPATH makes glibc look for locales in the temporary folder, and with LANGUAGE unset
    // nothing overrides the message language that setlocale chooses.
    qputenv("LOCPATH", QFile::encodeName(locales.path()));
    qunsetenv("LANGUAGE");
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    // This guards the premise: if strerror still gave English here, the English results below
    // would prove nothing.
    ASSERT_STRNE(std::strerror(EACCES), "Permission denied") << "glibc does not translate here";

    const SystemError denied(EACCES, QStringLiteral("open /data/known_hosts.json"));
    // errorDescription is the context, a colon and the English system text, whatever the process
    // locale.
    EXPECT_EQ(denied.errorDescription(), QStringLiteral("open /data/known_hosts.json: Permission denied"));
    // The debug text puts the symbolic errno name and its number before the English text, then the
    // context.
    EXPECT_EQ(denied.debugDescription(),
              QStringLiteral("systemError(EACCES 13: Permission denied, open /data/known_hosts.json)"));
    EXPECT_EQ(userFacingMessage(denied),
              QStringLiteral("Permission denied: Die Aktion wurde vom Zielsystem verweigert."));

    const SystemError inUse(EADDRINUSE, QStringLiteral("bind 127.0.0.1:8022"));
    // Each of these errno values gives its matching kind even with an empty context, so there is
    // no text beyond the system's own message.
    EXPECT_EQ(ConnectionError::classify(inUse).kind(), ConnectionError::Case::localPortInUse);
    EXPECT_EQ(userFacingMessage(inUse), QStringLiteral("Der lokale Tunnel-Port ist bereits belegt."));
    EXPECT_EQ(ConnectionError::classify(SystemError(ECONNREFUSED, QString())).kind(), ConnectionError::Case::refused);
    EXPECT_EQ(ConnectionError::classify(SystemError(ETIMEDOUT, QString())).kind(), ConnectionError::Case::timedOut);
    EXPECT_EQ(ConnectionError::classify(SystemError(EHOSTUNREACH, QString())).kind(),
              ConnectionError::Case::unreachable);
    EXPECT_EQ(ConnectionError::classify(SystemError(ECONNRESET, QString())).kind(), ConnectionError::Case::lost);
    EXPECT_EQ(userFacingMessage(SystemError(ENOENT, QStringLiteral("open /x"))),
              QStringLiteral("Datei oder Pfad wurde nicht gefunden."));

    // A number glibc has no message for gets glibc's "Unknown error N" text, and the debug text
    // shows only the number, with no symbolic name.
    const SystemError strange(99999, QString());
    EXPECT_EQ(strange.errorDescription(), QStringLiteral("Unknown error 99999"));
    EXPECT_EQ(strange.debugDescription(), QStringLiteral("systemError(99999: Unknown error 99999)"));
    // Sets the process back to a C.UTF-8 locale so later tests in the same run do not see German
    // system messages.
    std::setlocale(LC_ALL, "C.UTF-8");
}

TEST(UserFacingMessage, CommonFileErrorsReadInGermanByTheirNumber)
{
    struct Row {
        int code;
        QString message;
    };
    // Rows are keyed by errno value, and some pairs share one text: EOPNOTSUPP and ENOSYS, EMFILE
    // and ENFILE, ENXIO and ENODEV.
    const QList<Row> rows = {
        {ENOSPC, QStringLiteral("Auf dem Datenträger ist kein Speicherplatz mehr frei.")},
        {EDQUOT, QStringLiteral("Das Speicherkontingent (Quota) ist ausgeschöpft.")},
        {EROFS, QStringLiteral("Der Datenträger ist schreibgeschützt.")},
        {EACCES, QStringLiteral("Permission denied: Die Aktion wurde vom Zielsystem verweigert.")},
        {EEXIST, QStringLiteral("Am Ziel gibt es bereits eine Datei oder einen Ordner mit diesem Namen.")},
        {ENOENT, QStringLiteral("Datei oder Pfad wurde nicht gefunden.")},
        {EISDIR, QStringLiteral("Das Ziel ist ein Ordner, keine Datei.")},
        {ENOTDIR, QStringLiteral("Ein Teil des Pfads ist kein Ordner.")},
        {ENOTEMPTY, QStringLiteral("Der Ordner ist nicht leer.")},
        {EXDEV, QStringLiteral("Zwischen verschiedenen Datenträgern kann nicht verschoben werden.")},
        {ELOOP, QStringLiteral("Ein Teil des Pfads ist ein symbolischer Link; ihm wird nicht gefolgt.")},
        {ENAMETOOLONG, QStringLiteral("Der Name oder Pfad ist zu lang.")},
        {EPERM, QStringLiteral("Die Aktion ist nicht erlaubt: Das System lässt sie an diesem Eintrag nicht zu.")},
        {EIO, QStringLiteral("Beim Lesen oder Schreiben ist ein Ein-/Ausgabefehler aufgetreten.")},
        {EINVAL, QStringLiteral("Die Aktion ist mit diesen Angaben nicht möglich (ungültiges Argument).")},
        {EOPNOTSUPP, QStringLiteral("Das Dateisystem unterstützt diese Aktion nicht.")},
        {ENOSYS, QStringLiteral("Das Dateisystem unterstützt diese Aktion nicht.")},
        {EBUSY, QStringLiteral("Die Datei oder der Ordner wird gerade verwendet.")},
        {ETXTBSY, QStringLiteral("Die Programmdatei wird gerade ausgeführt und kann nicht geändert werden.")},
        {EMLINK, QStringLiteral("Der Eintrag hat zu viele Verknüpfungen (Links).")},
        {EFBIG, QStringLiteral("Die Datei ist für das Ziel zu groß.")},
        {EOVERFLOW, QStringLiteral("Die Datei ist für diese Aktion zu groß.")},
        {EMFILE, QStringLiteral("Es sind zu viele Dateien gleichzeitig geöffnet.")},
        {ENFILE, QStringLiteral("Es sind zu viele Dateien gleichzeitig geöffnet.")},
        {ENOMEM, QStringLiteral("Es ist nicht genügend Arbeitsspeicher frei.")},
        {EAGAIN, QStringLiteral("Die Ressource ist gerade nicht verfügbar. Bitte später erneut versuchen.")},
        {ESTALE, QStringLiteral("Der Eintrag auf dem Netzlaufwerk ist nicht mehr gültig.")},
        {ENXIO, QStringLiteral("Das Gerät ist nicht verfügbar.")},
        {ENODEV, QStringLiteral("Das Gerät ist nicht verfügbar.")},
        {EILSEQ, QStringLiteral("Der Name enthält Zeichen, die das Ziel nicht annimmt.")},
        {ENOLCK, QStringLiteral("Die Datei kann nicht gesperrt werden.")},
        {ECANCELED, QStringLiteral("Die Aktion wurde abgebrochen.")},
    };
    for (const Row &row : rows) {
        const SystemError error(row.code, QStringLiteral("create the folder /srv/x"));
        EXPECT_EQ(userFacingMessage(error), row.message) << error.debugDescription().toStdString();
        // Both overloads must agree; the exception_ptr one has to find the SystemError stored in
        // the pointer.
        EXPECT_EQ(userFacingMessage(std::make_exception_ptr(error)), row.message);
        // The log keeps glibc's English text.
        EXPECT_TRUE(error.debugDescription().contains(error.text())) << error.debugDescription().toStdString();
    }
    // Others keep the keyword rules and their own text.
    EXPECT_EQ(userFacingMessage(SystemError(EADDRINUSE, QString())),
              QStringLiteral("Der lokale Tunnel-Port ist bereits belegt."));
    EXPECT_EQ(userFacingMessage(SystemError(ECONNREFUSED, QString())),
              QStringLiteral("Host erreichbar, aber der Port nimmt keine SSH-Verbindung an."));
    // The rest are named in German; glibc's English text stays in the log only.
    const SystemError rare(EBADF, QStringLiteral("close 7"));
    // An errno outside the table that has a symbolic name is shown with that name and its number,
    // here EBADF as 9. Its English "Bad file descriptor" appears only in the debug text.
    EXPECT_EQ(userFacingMessage(rare), QStringLiteral("Die Aktion ist fehlgeschlagen (Systemfehler EBADF, Nr. 9)."));
    EXPECT_TRUE(rare.debugDescription().contains(QStringLiteral("Bad file descriptor")));
    // A number without a name shows only the number.
    EXPECT_EQ(userFacingMessage(SystemError(99999, QString())),
              QStringLiteral("Die Aktion ist fehlgeschlagen (Systemfehler Nr. 99999)."));
}

// An error's kind comes from the error: the keywords are looked for in the system's or the server's own text and in
// the words of its kind, never in the paths or names it carries. Each path here reads like another kind than the
// error's real cause.
TEST(UserFacingMessage, APathThatReadsLikeAKindDoesNotNameTheError)
{
    const QString timedOut = QStringLiteral("Host nicht erreichbar oder Netzwerk-Timeout.");
    const QString lost = QStringLiteral("Die Verbindung wurde abgebrochen.");
    const QString permissionDenied = QStringLiteral("Permission denied: Die Aktion wurde vom Zielsystem verweigert.");
    const QString notFound = QStringLiteral("Datei oder Pfad wurde nicht gefunden.");
    using SSH = SSHClientError::Case;
    // withCause takes the case, the remote path, the request, the server's text and the SFTP
    // status code. With the generic failure status, the expected user text below is the error's
    // own description.
    const SSHClientError failedOpen = SSHClientError::withCause(SSH::sftpStatus, QStringLiteral("/srv/not found.txt"),
                                                                QStringLiteral("open \"/srv/not found.txt\""),
                                                                QStringLiteral("SFTP server: Failure"), SSH_FX_FAILURE);
    const SSHClientError unexpectedAnswer(SSH::protocolError, QStringLiteral("/srv/no such file"),
                                          QStringLiteral("open \"/srv/no such file\": an unexpected SFTP answer"));
    // A file left aside keeps its own description although its folder is named after a time-out.
    const SFTPServiceError leftAside(SFTPServiceError::Case::oldFileLeftAside,
                                     QStringLiteral("/srv/timed out/.korvane-replaced-1a.old"));
    // With EIO, the readDirectoryFailed case keeps its own description; the readAttributesFailed
    // case with ENOENT further down gets the not-found text.
    const LocalFileError unreadable(LocalFileError::Case::readDirectoryFailed, QStringLiteral("/home/anna/timed out"),
                                    EIO);
    struct Row {
        const char *name;
        std::exception_ptr error;
        QString expected;
    };
    // Each row pairs an error with the text its real cause gives. ETIMEDOUT and ECONNRESET map by
    // number, EPROTO appears as a named system error, SSH_FX_NO_SUCH_FILE reads as not found, and
    // connectionLost reads as a lost connection. A permissionDenied SFTPServiceError gets the
    // permission text.
    const Row rows[] = {
        {"a read that timed out on a file named after a refusal",
         std::make_exception_ptr(SystemError(ETIMEDOUT, QStringLiteral("read /srv/permission denied.txt"))), timedOut},
        {"a reset on a folder named after a time-out",
         std::make_exception_ptr(SystemError(ECONNRESET, QStringLiteral("read /srv/timed out/a.txt"))), lost},
        {"a system error no keyword knows, on a file named after a missing one",
         std::make_exception_ptr(SystemError(EPROTO, QStringLiteral("open /srv/not found.txt"))),
         QStringLiteral("Die Aktion ist fehlgeschlagen (Systemfehler EPROTO, Nr. 71).")},
        {"a missing remote folder named after a refusal",
         std::make_exception_ptr(SSHClientError::withCause(SSH::sftpStatus, QStringLiteral("/srv/permission denied"),
                                                           QStringLiteral("opendir \"/srv/permission denied\""),
                                                           QStringLiteral("SFTP server: No such file"),
                                                           SSH_FX_NO_SUCH_FILE)),
         notFound},
        {"a server's failure on a file named after a missing one", std::make_exception_ptr(failedOpen),
         failedOpen.errorDescription()},
        {"a lost connection while writing a file named after a time-out",
         std::make_exception_ptr(SSHClientError::withCause(SSH::connectionLost, QStringLiteral("/srv/timed out.txt"),
                                                           QStringLiteral("write \"/srv/timed out.txt\""),
                                                           QStringLiteral("Socket error: disconnected"))),
         lost},
        {"an unexpected answer on a file named after a missing one", std::make_exception_ptr(unexpectedAnswer),
         unexpectedAnswer.errorDescription()},
        {"an old file left aside in a folder named after a time-out", std::make_exception_ptr(leftAside),
         leftAside.errorDescription()},
        {"a refusal on a folder named after a missing one",
         std::make_exception_ptr(
             SFTPServiceError(SFTPServiceError::Case::permissionDenied, QStringLiteral("/srv/not found"))),
         permissionDenied},
        {"an I/O error reading a local folder named after a time-out", std::make_exception_ptr(unreadable),
         unreadable.errorDescription()},
        {"a local file gone, named after a refused connection",
         std::make_exception_ptr(LocalFileError(LocalFileError::Case::readAttributesFailed,
                                                QStringLiteral("/home/anna/connection refused"), ENOENT)),
         notFound},
    };
    // Every row goes through the exception_ptr overload, so the error's type has to be recovered
    // from the stored exception.
    for (const Row &row : rows)
        EXPECT_EQ(userFacingMessage(row.error), row.expected) << row.name;
}

// A file the server refused to replace, whose old file went back, is shown as that whatever the server's reason: its
// refusal would name the new file, which is gone by then. The reason stays in the generic text, which the log takes.
TEST(UserFacingMessage, AFileNotReplacedIsShownAsUnchangedWhateverTheServersReason)
{
    using SSH = SSHClientError::Case;
    const QString target = QStringLiteral("/srv/not found/bericht.txt");
    const QString temporary = QStringLiteral("/srv/not found/.korvane-upload-1a.part");
    const QString request = QStringLiteral("rename \"") + temporary + QLatin1Char('"');
    // The three refusals carry different SFTP status codes (failure, permission denied and no such
    // file), and each would give a different text if shown on its own.
    const struct {
        const char *name;
        SSHClientError refusal;
    } rows[] = {
        {"a plain failure", SSHClientError::withCause(SSH::sftpStatus, temporary, request,
                                                      QStringLiteral("SFTP server: Failure"), SSH_FX_FAILURE)},
        {"a lack of permission",
         SSHClientError::withCause(SSH::sftpStatus, temporary, request,
                                   QStringLiteral("SFTP server: Permission denied"), SSH_FX_PERMISSION_DENIED)},
        {"a new file gone",
         SSHClientError::withCause(SSH::sftpStatus, temporary, request, QStringLiteral("SFTP server: No such file"),
                                   SSH_FX_NO_SUCH_FILE)},
    };
    // The shown text ends with the target alone; neither the temporary path nor the server's
    // reason appears in it.
    const QString shown =
        QStringLiteral("Die Remote-Datei wurde nicht ersetzt: Der Server hat das Umbenennen der neuen "
                       "Datei an ihren Platz abgelehnt. Die bisherige liegt unverändert unter: ") +
        target;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const SFTPServiceError error = SFTPServiceError::notReplaced(target, std::make_exception_ptr(row.refusal));
        EXPECT_EQ(userFacingMessage(error), shown);
        EXPECT_EQ(userFacingMessage(std::make_exception_ptr(error)), shown);
        // The generic text must hold both the target and the refusal's debug text, which the user
        // text leaves out.
        const QString generic = ErrorDescription::of(error).generic;
        EXPECT_TRUE(generic.contains(target)) << generic.toStdString();
        EXPECT_TRUE(generic.contains(row.refusal.debugDescription())) << generic.toStdString();
    }
}

// A folder upload that the server refused the place of the entry of its name says what became of both, whatever the
// server's reason and whatever the paths read like: where the old entry is (back at its path, or left under its
// hidden name) and whether the uploaded folder went or where it stays. The reason stays in the generic text.
TEST(UserFacingMessage, AFolderNotPutInPlaceIsShownWithWhereTheOldEntryAndTheUploadedFolderAre)
{
    using SSH = SSHClientError::Case;
    const QString target = QStringLiteral("/srv/not found %1/daten");
    const QString staged = QStringLiteral("/srv/not found %1/.korvane-upload-1a.part");
    const QString aside = QStringLiteral("/srv/not found %1/.korvane-replaced-2b.old");
    const SSHClientError refusal =
        SSHClientError::withCause(SSH::sftpStatus, staged, QStringLiteral("rename \"") + staged + QLatin1Char('"'),
                                  QStringLiteral("SFTP server: Permission denied"), SSH_FX_PERMISSION_DENIED);
    // In notReplacedByFolder and leftAsideForFolder, the bool picks the old entry's type: true for
    // a folder, false for a file. An empty staged path means the uploaded folder was removed, and
    // a given one is named as where it stays. Only the notReplacedByFolder rows carry the refusal
    // as an underlying error.
    const struct {
        const char *name;
        SFTPServiceError error;
        QString shown;
    } rows[] = {
        {"a folder back in place, the upload removed",
         SFTPServiceError::notReplacedByFolder(target, true, std::make_exception_ptr(refusal), {}),
         QStringLiteral("Der Remote-Ordner wurde nicht ersetzt: Der Server hat das Umbenennen des neuen Ordners an "
                        "seinen Platz abgelehnt. Der hochgeladene Ordner wurde wieder entfernt. Der bisherige liegt "
                        "unverändert unter: ") +
             target},
        {"a folder back in place, the upload staying",
         SFTPServiceError::notReplacedByFolder(target, true, std::make_exception_ptr(refusal), staged),
         QStringLiteral("Der Remote-Ordner wurde nicht ersetzt: Der Server hat das Umbenennen des neuen Ordners an "
                        "seinen Platz abgelehnt. Der hochgeladene Ordner ließ sich nicht entfernen und liegt unter: ") +
             staged + QStringLiteral(". Der bisherige liegt unverändert unter: ") + target},
        {"a file back in place, the upload removed",
         SFTPServiceError::notReplacedByFolder(target, false, std::make_exception_ptr(refusal), {}),
         QStringLiteral("Die Remote-Datei wurde nicht durch den Ordner ersetzt: Der Server hat das Umbenennen des "
                        "neuen Ordners an ihren Platz abgelehnt. Der hochgeladene Ordner wurde wieder entfernt. Die "
                        "bisherige liegt unverändert unter: ") +
             target},
        {"a folder left aside, the upload removed", SFTPServiceError::leftAsideForFolder(aside, true, {}),
         QStringLiteral("Der Remote-Ordner wurde nicht ersetzt, und der bisherige ließ sich nicht an seinen Platz "
                        "zurückbenennen. Der hochgeladene Ordner wurde wieder entfernt. Der bisherige liegt jetzt "
                        "unter: ") +
             aside},
        {"a folder left aside, the upload staying", SFTPServiceError::leftAsideForFolder(aside, true, staged),
         QStringLiteral("Der Remote-Ordner wurde nicht ersetzt, und der bisherige ließ sich nicht an seinen Platz "
                        "zurückbenennen. Der hochgeladene Ordner ließ sich nicht entfernen und liegt unter: ") +
             staged + QStringLiteral(". Der bisherige liegt jetzt unter: ") + aside},
        {"a file left aside, the upload staying", SFTPServiceError::leftAsideForFolder(aside, false, staged),
         QStringLiteral("Die Remote-Datei wurde nicht durch den Ordner ersetzt, und die bisherige ließ sich nicht an "
                        "ihren Platz zurückbenennen. Der hochgeladene Ordner ließ sich nicht entfernen und liegt "
                        "unter: ") +
             staged + QStringLiteral(". Die bisherige liegt jetzt unter: ") + aside},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(userFacingMessage(row.error), row.shown);
        EXPECT_EQ(userFacingMessage(std::make_exception_ptr(row.error)), row.shown);
        const QString generic = ErrorDescription::of(row.error).generic;
        // payload(), the target or the aside path depending on the row, must appear in the generic
        // text.
        EXPECT_TRUE(generic.contains(row.error.payload())) << generic.toStdString();
        // The staged path is named in the generic text exactly when stagedLeft() is non-empty, and
        // the refusal's debug text exactly when there is an underlying error.
        EXPECT_EQ(generic.contains(QStringLiteral("stays at \"") + staged), !row.error.stagedLeft().isEmpty())
            << generic.toStdString();
        EXPECT_EQ(generic.contains(refusal.debugDescription()), bool(row.error.underlying())) << generic.toStdString();
    }
}

// A replace during whose move the connection ended names both places where the old entry may be (only its hidden name
// where the server surely did neither the move into place nor the one back), and those of an uploaded folder that
// stays (both where the server may have moved it into place), whatever the paths read like; the connection's failure
// stays in the generic text.
TEST(UserFacingMessage, AReplaceWhoseConnectionEndedNamesEveryPlaceAnEntryMayBeAt)
{
    const QString target = QStringLiteral("/srv/permission denied/daten");
    const QString staged = QStringLiteral("/srv/permission denied/.korvane-upload-1a.part");
    const QString aside = QStringLiteral("/srv/permission denied/.korvane-replaced-2b.old");
    // A lost connection during the rename of the staged path; every row shares this one failure.
    const SSHClientError lost = SSHClientError::withCause(SSHClientError::Case::connectionLost, staged,
                                                          QStringLiteral("rename \"") + staged + QLatin1Char('"'),
                                                          QStringLiteral("Socket error: disconnected"));
    const std::exception_ptr failure = std::make_exception_ptr(lost);
    // This tail is shared by rows whose old folder may be in either place: first the target, then
    // the aside path.
    const QString eitherFolder =
        QStringLiteral(" Der bisherige liegt entweder unter: ") + target + QStringLiteral(" oder unter: ") + aside;
    // replaceInterrupted covers a file. folderReplaceInterrupted adds the old entry's type, the
    // staged path (empty when the upload was removed) and a last bool which, with a staged path,
    // also names the target as a place of the upload. oldEntryOnlyAside() names only the aside
    // path for the old entry and drops the target as a place of the upload.
    const struct {
        const char *name;
        SFTPServiceError error;
        QString shown;
    } rows[] = {
        {"a file", SFTPServiceError::replaceInterrupted(target, aside, failure),
         QStringLiteral("Die Verbindung endete beim Ersetzen der Remote-Datei; ob die neue an ihren Platz kam, ist "
                        "unbekannt. Die bisherige liegt entweder unter: ") +
             target + QStringLiteral(" oder unter: ") + aside},
        {"a folder, the upload removed",
         SFTPServiceError::folderReplaceInterrupted(target, aside, true, failure, {}, true),
         QStringLiteral("Die Verbindung endete beim Ersetzen des Remote-Ordners; ob der neue an seinen Platz kam, ist "
                        "unbekannt. Der hochgeladene Ordner wurde wieder entfernt.") +
             eitherFolder},
        {"a folder, the upload staying where it went up",
         SFTPServiceError::folderReplaceInterrupted(target, aside, true, failure, staged, false),
         QStringLiteral("Die Verbindung endete beim Ersetzen des Remote-Ordners; ob der neue an seinen Platz kam, ist "
                        "unbekannt. Der hochgeladene Ordner ließ sich nicht entfernen und liegt unter: ") +
             staged + QLatin1Char('.') + eitherFolder},
        {"a folder, the upload staying where it went up or in place",
         SFTPServiceError::folderReplaceInterrupted(target, aside, true, failure, staged, true),
         QStringLiteral("Die Verbindung endete beim Ersetzen des Remote-Ordners; ob der neue an seinen Platz kam, ist "
                        "unbekannt. Der hochgeladene Ordner liegt entweder unter: ") +
             staged + QStringLiteral(" oder unter: ") + target + QLatin1Char('.') + eitherFolder},
        {"a file replaced by a folder, the upload staying where it went up or in place",
         SFTPServiceError::folderReplaceInterrupted(target, aside, false, failure, staged, true),
         QStringLiteral("Die Verbindung endete beim Ersetzen der Remote-Datei durch den Ordner; ob der Ordner an ihren "
                        "Platz kam, ist unbekannt. Der hochgeladene Ordner liegt entweder unter: ") +
             staged + QStringLiteral(" oder unter: ") + target +
             QStringLiteral(". Die bisherige liegt entweder unter: ") + target + QStringLiteral(" oder unter: ") +
             aside},
        {"a file, the old one only aside",
         SFTPServiceError::replaceInterrupted(target, aside, failure).oldEntryOnlyAside(),
         QStringLiteral("Die Verbindung endete beim Ersetzen der Remote-Datei, bevor die neue an ihren Platz kam. Die "
                        "bisherige liegt jetzt nur unter: ") +
             aside},
        {"a folder, the old one only aside, the upload removed",
         SFTPServiceError::folderReplaceInterrupted(target, aside, true, failure, {}, true).oldEntryOnlyAside(),
         QStringLiteral(
             "Die Verbindung endete beim Ersetzen des Remote-Ordners, bevor der neue an seinen Platz kam. Der "
             "hochgeladene Ordner wurde wieder entfernt. Der bisherige liegt jetzt nur unter: ") +
             aside},
        {"a file replaced by a folder, the old one only aside, the upload staying where it went up",
         SFTPServiceError::folderReplaceInterrupted(target, aside, false, failure, staged, true).oldEntryOnlyAside(),
         QStringLiteral(
             "Die Verbindung endete beim Ersetzen der Remote-Datei durch den Ordner, bevor der Ordner an ihren "
             "Platz kam. Der hochgeladene Ordner ließ sich nicht entfernen und liegt unter: ") +
             staged + QStringLiteral(". Die bisherige liegt jetzt nur unter: ") + aside},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(userFacingMessage(row.error), row.shown);
        EXPECT_EQ(userFacingMessage(std::make_exception_ptr(row.error)), row.shown);
        // Even where the user text names only the aside path, the generic text keeps the target,
        // the aside path and the connection's failure.
        const QString generic = ErrorDescription::of(row.error).generic;
        EXPECT_TRUE(generic.contains(target)) << generic.toStdString();
        EXPECT_TRUE(generic.contains(aside)) << generic.toStdString();
        EXPECT_TRUE(generic.contains(lost.debugDescription())) << generic.toStdString();
    }
}

// A move whose item arrived whole but whose removal at the source stopped: where it arrived, why the removal stopped
// (the text of that failure, its kind read from its cause alone), and that the source is no longer the whole item.
TEST(UserFacingMessage, AMoveWhoseRemovalStoppedNamesWhereItArrivedAndWhy)
{
    const QString target = QStringLiteral("/home/anna/timed out/baum");
    // The fixed ending that every row's text closes with.
    const QString end = QStringLiteral(
        " Ein Teil der Quelle kann schon entfernt sein: Was dort noch liegt, ist nicht mehr das ganze Element.");
    // The reason is the user text of the failure. An SFTP permission status and an EPERM
    // SystemError each give their German text whatever path they carry, and a plain "kaputt" gets
    // a full stop added.
    const struct {
        const char *name;
        std::exception_ptr failure;
        QString reason;
    } rows[] = {
        {"refused by the server",
         std::make_exception_ptr(SSHClientError(SSHClientError::Case::sftpStatus, QStringLiteral("/srv/baum/a.txt"),
                                                QStringLiteral("remove"), SSH_FX_PERMISSION_DENIED)),
         QStringLiteral("Permission denied: Die Aktion wurde vom Zielsystem verweigert.")},
        {"refused here", std::make_exception_ptr(SystemError(EPERM, QStringLiteral("remove /tmp/no such file"))),
         QStringLiteral("Die Aktion ist nicht erlaubt: Das System l\u00e4sst sie an diesem Eintrag nicht zu.")},
        {"without a full stop", std::make_exception_ptr(std::runtime_error("kaputt")), QStringLiteral("kaputt.")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const SFTPServiceError error = SFTPServiceError::sourceRemovalStopped(target, row.failure);
        // The target comes first in German quotation marks, then the reason and the fixed ending.
        EXPECT_EQ(userFacingMessage(std::make_exception_ptr(error)),
                  QString::fromUtf8("Vollst\u00e4ndig angekommen in \u201e") + target +
                      QString::fromUtf8("\u201c. Das Entfernen an der Quelle brach ab: ") + row.reason + end);
        // Said once, however often a move below another wraps it.
        EXPECT_EQ(userFacingMessage(SFTPServiceError::sourceRemovalStoppedOr(QStringLiteral("/woanders"),
                                                                             std::make_exception_ptr(error))),
                  userFacingMessage(error));
    }
}

// A replace whose new entry took the place and whose old entry stayed: where the new one stands, where the old one
// stays and why; after a move, that the source stayed in part, or that its removal stopped too.
TEST(UserFacingMessage, AReplaceWhoseOldEntryStayedNamesWhereEachIs)
{
    const QString target = QStringLiteral("/home/anna/permission denied/baum");
    const QString aside = QStringLiteral("/home/anna/permission denied/.korvane-1f.part");
    // An EPERM refusal whose German text serves as the reason in most rows.
    const std::exception_ptr refused = std::make_exception_ptr(SystemError(EPERM, QStringLiteral("remove alt.txt")));
    const QString refusal =
        QStringLiteral("Die Aktion ist nicht erlaubt: Das System l\u00e4sst sie an diesem Eintrag nicht zu.");
    // Every row's text contains this opening, except the last, which replaces it.
    const QString start =
        QString::fromUtf8("\u201e") + target +
        QString::fromUtf8("\u201c wurde ersetzt: Der neue Eintrag steht an seinem Platz. Der bisherige Eintrag dort "
                          "wurde nicht entfernt: ");
    // This ends without a full stop; one is added only when another sentence follows, as in the
    // kept-source row.
    const QString stays = QStringLiteral(" Was davon bleibt, liegt unter: ") + aside;
    const QString keptInPart =
        QString::fromUtf8(" An der Quelle bleibt, was w\u00e4hrend des Verschiebens hinzukam oder sich \u00e4nderte.");
    // sourceKeptInPart changes the error in place, so the error is built as a variable before the
    // table copies it.
    SFTPServiceError keptSource = SFTPServiceError::oldEntryNotRemoved(target, aside, refused);
    keptSource.sourceKeptInPart();
    // oldFileNotRemoved with no cause uses a fixed reason: the old file changed after it was set
    // aside. folderNotWhole puts its folder sentence before the inner error's text.
    // sourceRemovalStopped, given the inner error as a third argument, opens with "arrived whole",
    // keeps the inner reason and where the old entry stays, then adds the removal failure and the
    // fixed ending.
    const struct {
        const char *name;
        SFTPServiceError error;
        QString text;
    } rows[] = {
        {"refused here", SFTPServiceError::oldEntryNotRemoved(target, aside, refused), start + refusal + stays},
        {"a reason without a full stop",
         SFTPServiceError::oldEntryNotRemoved(target, aside, std::make_exception_ptr(std::runtime_error("kaputt"))),
         start + QStringLiteral("kaputt.") + stays},
        {"a file on the server that changed once aside", SFTPServiceError::oldFileNotRemoved(target, aside, {}),
         start + QString::fromUtf8("Er wurde ver\u00e4ndert, nachdem er beiseitegelegt wurde.") + stays},
        {"the source of a move kept what changed in it", keptSource,
         start + refusal + stays + QLatin1Char('.') + keptInPart},
        {"a file inside a folder's upload",
         SFTPServiceError::folderNotWhole(
             QStringLiteral("/home/anna/timed out"),
             std::make_exception_ptr(SFTPServiceError::oldFileNotRemoved(target, aside, refused))),
         QString::fromUtf8("Der Ordner \u201e/home/anna/timed out\u201c kam nicht vollst\u00e4ndig an: Das Hochladen "
                           "brach bei einer Datei darin ab. ") +
             start + refusal + stays},
        {"the source's removal stopped too",
         SFTPServiceError::sourceRemovalStopped(
             target, std::make_exception_ptr(SystemError(EROFS, QStringLiteral("remove /mnt/quelle"))),
             std::make_exception_ptr(SFTPServiceError::oldEntryNotRemoved(target, aside, refused))),
         QString::fromUtf8("Vollst\u00e4ndig angekommen in \u201e") + target +
             QString::fromUtf8("\u201c. Der bisherige Eintrag dort wurde nicht entfernt: ") + refusal + stays +
             QStringLiteral(". Das Entfernen an der Quelle brach ab: ") +
             userFacingMessage(std::make_exception_ptr(SystemError(EROFS, QStringLiteral("x")))) +
             QStringLiteral(" Ein Teil der Quelle kann schon entfernt sein: Was dort noch liegt, ist nicht mehr das "
                            "ganze Element.")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(userFacingMessage(std::make_exception_ptr(row.error)), row.text);
    }
    // What the error says of why reads from its cause alone: the paths say nothing of it.
    EXPECT_EQ(SFTPServiceError::oldEntryNotRemoved(target, aside, refused).causeDescription(),
              QStringLiteral("oldEntryNotRemoved"));
    EXPECT_EQ(SFTPServiceError::folderNotWhole(target, refused).causeDescription(), QStringLiteral("folderNotWhole"));
}

// Errors that carry a file's path or a name the user typed keep their own text, whatever that path or name reads
// like; a connection error is sorted by the cause of the failure it was made from, never by a key path it names.
TEST(UserFacingMessage, AnErrorsOwnTextStaysWhateverPathOrNameItCarries)
{
    const KnownHostsStoreError damaged = KnownHostsStoreError::damaged(
        QStringLiteral("/home/anna/timed out/known_hosts.json"), QStringLiteral("a key is missing"));
    const ProfileStoreError invalid = ProfileStoreError::invalidData(
        QStringLiteral("/home/anna/permission denied/profiles.json"), QStringLiteral("not an array"));
    const SSHServiceError keyNotReadable =
        SSHServiceError::privateKeyNotReadable(QStringLiteral("/home/anna/connection refused/id_ed25519"));
    const SSHServiceError noSsh = SSHServiceError::sshExecutableNotFound();
    const TunnelServiceError alreadyRunning = TunnelServiceError::alreadyRunning(QStringLiteral("Backup (timed out)"));
    const InvalidNameError invalidName(QStringLiteral("permission denied/.."));
    struct Row {
        const char *name;
        std::exception_ptr error;
        QString expected;
    };
    const Row rows[] = {
        {"a damaged known-hosts file in a folder named after a time-out", std::make_exception_ptr(damaged),
         damaged.errorDescription()},
        {"an unreadable profile list in a folder named after a refusal", std::make_exception_ptr(invalid),
         invalid.errorDescription()},
        {"a terminal's key file in a folder named after a refused connection", std::make_exception_ptr(keyNotReadable),
         keyNotReadable.errorDescription()},
        // Its own text says more than the missing file that its words would read as.
        {"a terminal without OpenSSH", std::make_exception_ptr(noSsh), noSsh.errorDescription()},
        {"a tunnel named after a time-out", std::make_exception_ptr(alreadyRunning), alreadyRunning.errorDescription()},
        {"a typed name that reads like a refusal", std::make_exception_ptr(invalidName),
         invalidName.errorDescription()},
    };
    for (const Row &row : rows)
        EXPECT_EQ(userFacingMessage(row.error), row.expected) << row.name;

    // classify does not search this auth error's key path, so the kind is other and the shown text
    // is the error's own description.
    const SSHClientAuthError unusable(SSHClientAuthError::Case::privateKeyUnusable,
                                      QStringLiteral("/home/anna/timed out/id_ed25519"));
    const ConnectionError sorted = ConnectionError::classify(std::make_exception_ptr(unusable));
    EXPECT_EQ(sorted.kind(), ConnectionError::Case::other);
    EXPECT_EQ(sorted.errorDescription(), unusable.errorDescription());
    // ETIMEDOUT decides the kind, although the context names "connection refused", which is a
    // refused keyword.
    const ConnectionError timedOut = ConnectionError::classify(std::make_exception_ptr(
        SystemError(ETIMEDOUT, QStringLiteral("connect via /home/anna/connection refused/proxy.sock"))));
    EXPECT_EQ(timedOut.kind(), ConnectionError::Case::timedOut);
}
