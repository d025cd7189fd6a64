// Files replaced on a server without the posix-rename extension: the old file goes aside, the new one takes its place,
// and only then does the old one go. Whichever one step the server refuses, the path holds the old file or the new
// one; where the old one stays as the only copy under another name (it could not come back, not be removed, or
// changed once aside), the error names it, and nothing removes it. Where the new file is refused its place and the
// old one comes back, the error says that the path holds the old file, as it was.
#include "Korvane/Platform/ErrorDescription.h"
#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/Profiles/HostKeyConfirmationCoordinator.h"
#include "Korvane/Profiles/HostKeyTrustVerifier.h"
#include "Korvane/Profiles/UserFacingMessage.h"
#include "Korvane/SFTP/Engine/LocalRaceHook.h"
#include "Korvane/SFTP/Engine/ReplacingUpload.h"
#include "Korvane/SFTP/Engine/SFTPService.h"
#include "Korvane/SFTP/Engine/SFTPServiceError.h"
#include "Korvane/SFTP/Engine/UploadTemporaryNote.h"
#include "Korvane/SFTP/Model/ConnectionLossRule.h"
#include "Korvane/SFTP/Model/SFTPViewModel.h"
#include "support/FileItemAt.h"
#include "support/LogCapture.h"
#include "support/RunTask.h"
#include "support/SshTestPeers.h"
#include "support/SshdEnvironment.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace SshTestPeers;

namespace {

QStringList entriesOf(const QString &directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(nicht lesbar)");
}

// How a replacement ended, as far as these tests tell the endings apart.
enum class Outcome {
    replaced,
    // The server's refusal, passed on as it is.
    refused,
    // The server's refusal of the new file's place, kept beneath the error that names the path left as it was.
    notReplaced,
    oldFileLeftAside,
    oldFileNotRemoved,
    other,
};

std::string nameOf(Outcome outcome)
{
    switch (outcome) {
    case Outcome::replaced:
        return "replaced";
    case Outcome::refused:
        return "refused";
    case Outcome::notReplaced:
        return "notReplaced";
    case Outcome::oldFileLeftAside:
        return "oldFileLeftAside";
    case Outcome::oldFileNotRemoved:
        return "oldFileNotRemoved";
    case Outcome::other:
        return "other";
    }
    return {};
}

struct Ending {
    Outcome outcome = Outcome::replaced;
    // The path that the error names: where the old file is, or the one left as it was.
    QString named;
    QString message;
    // The generic text of the server's refusal that notReplaced keeps.
    QString refusal;
    // Of a folder's upload that stopped at the file: the folder that the error says did not arrive whole.
    QString folderNotWhole;
};

bool refusedByServer(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SSHClientError &error) {
        return error.errorCase() == SSHClientError::Case::sftpStatus && error.sftpStatusCode() == SSH_FX_FAILURE;
    } catch (...) {
        return false;
    }
}

template<typename Result> Ending endingOf(QCoro::Task<Result> task)
{
    Ending ending;
    std::exception_ptr failure;
    try {
        runTask(std::move(task));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        return ending;
    ending.message = userFacingMessage(failure);
    // The file's own ending, beneath the folder's.
    try {
        std::rethrow_exception(failure);
    } catch (const SFTPServiceError &error) {
        if (error.errorCase() == SFTPServiceError::Case::folderNotWhole) {
            ending.folderNotWhole = error.payload();
            failure = error.underlying();
        }
    } catch (...) {
    }
    ending.outcome = refusedByServer(failure) ? Outcome::refused : Outcome::other;
    try {
        std::rethrow_exception(failure);
    } catch (const SFTPServiceError &error) {
        if (error.errorCase() == SFTPServiceError::Case::notReplaced && refusedByServer(error.underlying())) {
            ending.outcome = Outcome::notReplaced;
            ending.refusal = ErrorDescription::of(error.underlying()).generic;
        } else if (error.errorCase() == SFTPServiceError::Case::oldFileLeftAside) {
            ending.outcome = Outcome::oldFileLeftAside;
        }
        ending.named = error.payload();
        if (error.errorCase() == SFTPServiceError::Case::oldFileNotRemoved) {
            ending.outcome = Outcome::oldFileNotRemoved;
            ending.named = error.aside();
        }
    } catch (...) {
    }
    return ending;
}

// Trusts every host: the service itself checks the server's key against the known hosts written for it.
class TrustingVerifier : public HostKeyTrustVerifier {
public:
    QCoro::Task<void> verify(SSHProfile) override { co_return; }
    void accept(const HostKeyPrompt &) override {}
};

// The browser's model on the place's server, its remote pane in the remote folder.
struct Browser {
    HostKeyConfirmationCoordinator coordinator{std::make_shared<TrustingVerifier>()};
    std::shared_ptr<SFTPService> service;
    std::unique_ptr<SFTPViewModel> model;
};

// The fixture's key user on a server whose SFTP subsystem has no posix-rename and refuses what the rules file names
// (see sftp-without-posix-rename); the remote side is a folder of this machine. A job that hears nothing from the
// server for `operationTimeout` fails as stalled.
struct Place {
    explicit Place(const SshdEnvironment &sshd,
                   std::chrono::milliseconds operationTimeout = SSHConnectionOptions::defaultOperationTimeout)
        : sshd(sshd)
        , operationTimeout(operationTimeout)
        // A short stall time-out would hold the user's start-up files against the connection.
        , server(sshd, {QStringLiteral("Subsystem sftp /usr/bin/python3 ") + withoutPosixRenameSftpServer(sshd, rules),
                        subsystemShellWithoutStartupFiles()})
        , knownHosts(writeKnownHosts(sshd, folder.filePath(QStringLiteral("known_hosts")), server.port()))
    {
        QDir().mkpath(local);
        QDir().mkpath(remote);
        profile = SSHProfile::make(QStringLiteral("Fixture"), QDateTime::currentDateTime());
        profile.host = sshd.host;
        profile.port = server.port();
        profile.username = sshd.keyUser;
        profile.authenticationMethod = AuthenticationMethod::privateKey;
        profile.privateKeyPath = sshd.clientKeyEd25519;
        profile.sftpStartDirectory = remote;
    }

    SFTPService::Dependencies dependencies() const
    {
        SFTPService::Dependencies dependencies;
        dependencies.knownHostsPath = knownHosts;
        dependencies.uploadTemporaryNote = notePath;
        dependencies.operationTimeout = operationTimeout;
        dependencies.makeAuthentication = [this](const SSHProfile &connected) {
            return SSHClientAuthMethod::privateKey(connected.username, sshd.clientKeyEd25519);
        };
        return dependencies;
    }

    std::unique_ptr<SFTPService> connect() const
    {
        auto service = std::make_unique<SFTPService>(dependencies());
        runTask(service->connect(profile));
        return service;
    }

    void browse(Browser &browser) const
    {
        browser.service = std::make_shared<SFTPService>(dependencies());
        browser.model = std::make_unique<SFTPViewModel>(browser.service, &browser.coordinator);
        browser.model->setLocalURL(QUrl::fromLocalFile(local));
        runTask(browser.model->connect(profile));
        ASSERT_TRUE(browser.model->isRemoteConnected())
            << browser.model->lastErrorMessage().value_or(QString()).toStdString();
    }

    // An empty remote folder, and no rules.
    void startAfresh() const
    {
        QDir(remote).removeRecursively();
        QDir().mkpath(remote);
        refuse({});
    }
    void refuse(const QByteArray &lines) const { writeFile(rules, lines); }

    UploadTemporaryNote::Server noteServer() const
    {
        return {profile.id, profile.host, int(profile.port), profile.username};
    }
    QString remotePath(const QString &name) const { return remote + QLatin1Char('/') + name; }
    QString localPath(const QString &name) const { return local + QLatin1Char('/') + name; }

    const SshdEnvironment &sshd;
    std::chrono::milliseconds operationTimeout;
    QTemporaryDir folder;
    QString rules = folder.filePath(QStringLiteral("rules"));
    DerivedSshd server;
    QString knownHosts;
    QString local = folder.filePath(QStringLiteral("local"));
    QString remote = folder.filePath(QStringLiteral("remote"));
    QString notePath = folder.filePath(QStringLiteral("data/upload-temporaries.json"));
    UploadTemporaryNote note{notePath};
    SSHProfile profile;
};

} // namespace

TEST(SFTPReplaceWithoutPosixRename, WhicheverStepFailsThePathHoldsTheOldFileOrTheNewOneAndTheOnlyCopyIsNamed)
{
    KORVANE_REQUIRE_SSHD(sshd);
    const Place place(sshd);
    const std::unique_ptr<SFTPService> service = place.connect();
    Browser browser;
    place.browse(browser);
    SFTPViewModel &model = *browser.model;

    // The new file comes from an upload (its temporary), from the upload of a folder into the one that holds the old
    // file, or is a remote file moved onto the old one (a paste).
    enum class Via { upload, treeUpload, move };
    const QString target = place.remotePath(QStringLiteral("ziel"));
    const QString source = place.remotePath(QStringLiteral("quelle"));
    struct Case {
        // What the server does otherwise than OpenSSH's.
        const char *server;
        QByteArray rules;
        Outcome outcome;
        // The whole text the user reads, where it names no random name (else only its end is checked).
        QString shown;
    };
    const QList<Case> cases = {
        {"refuses nothing", "", Outcome::replaced, {}},
        {"refuses the move aside", "rename ziel *", Outcome::refused,
         QStringLiteral("Der Server hat die Aktion abgelehnt: ") + target},
        {"refuses the rename into place", "rename .korvane-upload-* ziel\nrename [!.]* ziel", Outcome::notReplaced,
         QStringLiteral("Die Remote-Datei wurde nicht ersetzt: Der Server hat das Umbenennen der neuen Datei an ihren "
                        "Platz abgelehnt. Die bisherige liegt unverändert unter: ") +
             target},
        {"refuses the rename into place and the move back", "rename * ziel", Outcome::oldFileLeftAside, {}},
        {"refuses the removal of the old file", "remove *", Outcome::oldFileNotRemoved, {}},
        {"says the old file is missing but keeps it", "missing .korvane-replaced-*", Outcome::oldFileNotRemoved, {}},
        {"changes the old file once moved aside", "change ziel .korvane-replaced-*", Outcome::oldFileNotRemoved, {}},
    };
    // Where the browser's paste takes its file from: a paste keeps the name.
    const QString elsewhere = place.folder.filePath(QStringLiteral("anderswo/ziel"));
    QDir().mkpath(QFileInfo(elsewhere).path());
    for (const Via via : {Via::upload, Via::treeUpload, Via::move}) {
        for (const Case &row : cases) {
            const char *how = via == Via::upload ? "upload, " : via == Via::treeUpload ? "tree upload, " : "move, ";
            SCOPED_TRACE(std::string(how) + "the server " + row.server);
            place.startAfresh();
            writeFile(target, "alte Datei");
            place.refuse(row.rules);
            Ending ending;
            LogCapture log;
            if (via == Via::move) {
                writeFile(source, "neue Datei");
                ending = endingOf(service->replaceRemote(source, target));
            } else {
                writeFile(place.localPath(QStringLiteral("ziel")), "neue Datei");
                const FileItem uploaded = fileItemAt(place.localPath(QStringLiteral("ziel")));
                // The local folder goes up under the remote one's name, into the folder that holds it.
                ending = via == Via::upload ? endingOf(service->upload(uploaded, place.remote, {}))
                                            : endingOf(service->uploadDirectory(place.local, place.folder.path(), {},
                                                                                QFileInfo(place.remote).fileName()));
            }
            place.refuse({});
            EXPECT_EQ(nameOf(ending.outcome), nameOf(row.outcome)) << ending.message.toStdString();
            // A folder whose file stands while its old version stays did not arrive whole; any other ending of the
            // file is the folder's as it is.
            EXPECT_EQ(ending.folderNotWhole,
                      via == Via::treeUpload && row.outcome == Outcome::oldFileNotRemoved ? place.remote : QString());
            if (!row.shown.isEmpty()) {
                EXPECT_EQ(ending.message, row.shown);
            }
            if (row.outcome == Outcome::notReplaced) {
                // The server's refusal stays in the log, with the path it left as it was.
                EXPECT_EQ(ending.named, target);
                EXPECT_GT(log.count([&](const LogRecord &record) {
                    return record.message.contains(target) && record.message.contains(ending.refusal);
                }),
                          0)
                    << ending.refusal.toStdString();
            }

            // An upload's temporary goes whenever it did not take the place: the local file is still there. A moved
            // file stays where it was until it took the place.
            QStringList expected;
            if (via == Via::move && row.outcome != Outcome::replaced && row.outcome != Outcome::oldFileNotRemoved)
                expected.append(QStringLiteral("quelle"));
            const bool onlyCopyAside =
                row.outcome == Outcome::oldFileLeftAside || row.outcome == Outcome::oldFileNotRemoved;
            const QString aside = onlyCopyAside ? ending.named : QString();
            if (onlyCopyAside) {
                EXPECT_TRUE(ending.message.endsWith(QStringLiteral(": ") + aside)) << ending.message.toStdString();
                EXPECT_EQ(QFileInfo(aside).path(), place.remote);
                const QString asideName = QFileInfo(aside).fileName();
                expected.append(asideName);
                EXPECT_TRUE(asideName.startsWith(u'.')) << asideName.toStdString();
                EXPECT_FALSE(isTemporaryUploadName(asideName)) << asideName.toStdString();
                EXPECT_EQ(contentOf(aside), QByteArray("alte Datei"));
            }
            if (row.outcome != Outcome::oldFileLeftAside) {
                expected.append(QStringLiteral("ziel"));
                const bool oldKept = row.outcome == Outcome::refused || row.outcome == Outcome::notReplaced;
                EXPECT_EQ(contentOf(target), QByteArray(oldKept ? "alte Datei" : "neue Datei"));
            }
            if (expected.contains(QStringLiteral("quelle"))) {
                EXPECT_EQ(contentOf(source), QByteArray("neue Datei"));
            }
            expected.sort();
            EXPECT_EQ(entriesOf(place.remote), expected);
            // Nothing went to the note of temporaries to be removed.
            EXPECT_EQ(place.note.entriesOf(place.noteServer()).value().size(), 0) << "noted for removal";

            if (!aside.isEmpty()) {
                // Even a note that names the old file's copy leaves it to the user: the next connection's clean-up
                // takes only names of upload temporaries.
                ASSERT_TRUE(place.note.record(place.noteServer(), aside, false));
                const std::unique_ptr<SFTPService> again = place.connect();
                EXPECT_TRUE(
                    waitUntil([&] { return place.note.entriesOf(place.noteServer()).value().isEmpty(); }, 20000));
                EXPECT_EQ(contentOf(aside), QByteArray("alte Datei"));
            }

            // The same through the browser, its upload or its paste: whatever the ending, the remote pane then lists
            // what is on the server, the old file's hidden name too. (The browser's upload of a folder onto one that
            // is there replaces the folder whole.)
            if (via == Via::treeUpload)
                continue;
            place.startAfresh();
            writeFile(target, "alte Datei");
            runTask(model.refreshRemote());
            ASSERT_EQ(sortedNamesOf(model.remoteItems()), QStringList{QStringLiteral("ziel")});
            place.refuse(row.rules);
            if (via == Via::upload) {
                const ClipboardEntry copied{{fileItemAt(place.localPath(QStringLiteral("ziel")))},
                                            FilePaneSource::local,
                                            ClipboardEntry::Operation::copy};
                runTask(model.transferLocalToRemote(copied, true));
            } else {
                writeFile(elsewhere, "neue Datei");
                const ClipboardEntry cut{
                    {fileItemAt(elsewhere)}, FilePaneSource::remote, ClipboardEntry::Operation::cut};
                runTask(model.remoteCopyMove(cut, true));
            }
            place.refuse({});
            const QString error = model.lastErrorMessage().value_or(QString());
            EXPECT_EQ(error.isEmpty(), row.outcome == Outcome::replaced) << error.toStdString();
            if (!row.shown.isEmpty()) {
                EXPECT_EQ(error, row.shown);
            }
            const QStringList listed = entriesOf(place.remote);
            EXPECT_EQ(sortedNamesOf(model.remoteItems()), listed);
            for (const QString &name : listed) {
                if (name.startsWith(QStringLiteral(".korvane-replaced-"))) {
                    EXPECT_TRUE(error.endsWith(QStringLiteral(": ") + place.remotePath(name))) << error.toStdString();
                }
            }
        }
    }
}

TEST(SFTPReplaceWithoutPosixRename, ALinkInTheWayGoesItselfAndAFolderInTheWayStays)
{
    KORVANE_REQUIRE_SSHD(sshd);
    const Place place(sshd);
    const std::unique_ptr<SFTPService> service = place.connect();
    const QString target = place.remotePath(QStringLiteral("ziel"));
    writeFile(place.localPath(QStringLiteral("ziel")), "neue Datei");

    // The link is replaced; the file it points to stays as it was.
    place.startAfresh();
    const QString pointed = place.folder.filePath(QStringLiteral("woanders"));
    writeFile(pointed, "woanders");
    ASSERT_EQ(::symlink(QFile::encodeName(pointed).constData(), QFile::encodeName(target).constData()), 0);
    runTask(service->upload(fileItemAt(place.localPath(QStringLiteral("ziel"))), place.remote, {}));
    EXPECT_FALSE(QFileInfo(target).isSymLink());
    EXPECT_EQ(contentOf(target), QByteArray("neue Datei"));
    EXPECT_EQ(contentOf(pointed), QByteArray("woanders"));
    EXPECT_EQ(entriesOf(place.remote), QStringList{QStringLiteral("ziel")});

    // A folder is never moved aside for a file.
    place.startAfresh();
    QDir().mkpath(target);
    writeFile(target + QStringLiteral("/drin"), "drin");
    EXPECT_EQ(
        nameOf(
            endingOf(service->upload(fileItemAt(place.localPath(QStringLiteral("ziel"))), place.remote, {})).outcome),
        nameOf(Outcome::refused));
    EXPECT_EQ(entriesOf(place.remote), QStringList{QStringLiteral("ziel")});
    EXPECT_EQ(contentOf(target + QStringLiteral("/drin")), QByteArray("drin"));
}

// The browser's upload of a folder over an entry of its name: the new tree goes up under a temporary name beside it,
// the old entry steps aside under a hidden name of its own, the new tree takes the place, the old one goes. Whichever
// step the server refuses, the old entry stays whole, the user's text says where (back at its path, or under the
// hidden name when it could not come back) and what became of the uploaded tree (removed, or where it stays), and
// the local folder is still there.
TEST(SFTPReplaceWithoutPosixRename, AFolderUploadRefusedItsPlaceSaysWhereTheOldEntryAndTheUploadedFolderAre)
{
    KORVANE_REQUIRE_SSHD(sshd);
    const Place place(sshd);
    Browser browser;
    place.browse(browser);
    SFTPViewModel &model = *browser.model;
    const QString target = place.remotePath(QStringLiteral("ziel"));
    QDir().mkpath(place.localPath(QStringLiteral("ziel/unter")));
    writeFile(place.localPath(QStringLiteral("ziel/neu.txt")), "neue Datei");
    writeFile(place.localPath(QStringLiteral("ziel/unter/tief.txt")), "neu tief");

    enum class Ending { replaced, refused, backInPlace, leftAside };
    struct Case {
        // What the server does otherwise than OpenSSH's.
        const char *server;
        QByteArray rules;
        Ending ending;
        // Whether the uploaded folder stays beside the old entry, under its temporary name.
        bool stagedStays;
    };
    const QList<Case> cases = {
        {"refuses nothing", "", Ending::replaced, false},
        {"refuses the move aside", "rename ziel *", Ending::refused, false},
        {"refuses the rename into place", "rename .korvane-upload-* ziel", Ending::backInPlace, false},
        {"refuses the rename into place and the removal of the uploaded folder",
         "rename .korvane-upload-* ziel\nremove *", Ending::backInPlace, true},
        {"refuses the rename into place and the move back", "rename * ziel", Ending::leftAside, false},
        {"refuses the rename into place, the move back and the removal of the uploaded folder",
         "rename * ziel\nremove *", Ending::leftAside, true},
    };
    for (const bool oldIsFolder : {true, false}) {
        for (const Case &row : cases) {
            SCOPED_TRACE(std::string(oldIsFolder ? "over a folder, " : "over a file, ") + "the server " + row.server);
            place.startAfresh();
            if (oldIsFolder) {
                QDir().mkpath(target + QStringLiteral("/unter"));
                writeFile(target + QStringLiteral("/alt.txt"), "alte Datei");
                writeFile(target + QStringLiteral("/unter/tief.txt"), "alt tief");
            } else {
                writeFile(target, "alte Datei");
            }
            runTask(model.refreshRemote());
            ASSERT_EQ(sortedNamesOf(model.remoteItems()), QStringList{QStringLiteral("ziel")});
            place.refuse(row.rules);
            LogCapture log;
            const ClipboardEntry copied{{fileItemAt(place.localPath(QStringLiteral("ziel")))},
                                        FilePaneSource::local,
                                        ClipboardEntry::Operation::copy};
            runTask(model.transferLocalToRemote(copied, true));
            place.refuse({});
            const QString error = model.lastErrorMessage().value_or(QString());

            // What is on the server, the pane listing it all.
            const QStringList listed = entriesOf(place.remote);
            EXPECT_EQ(sortedNamesOf(model.remoteItems()), listed);
            QString staged;
            QString aside;
            for (const QString &name : listed) {
                if (isTemporaryUploadName(name))
                    staged = place.remotePath(name);
                else if (name.startsWith(QStringLiteral(".korvane-replaced-")))
                    aside = place.remotePath(name);
            }
            QStringList expected;
            if (row.ending == Ending::leftAside) {
                ASSERT_FALSE(aside.isEmpty()) << listed.join(u' ').toStdString();
                expected.append(QFileInfo(aside).fileName());
            } else {
                expected.append(QStringLiteral("ziel"));
            }
            if (row.stagedStays) {
                ASSERT_FALSE(staged.isEmpty()) << listed.join(u' ').toStdString();
                expected.append(QFileInfo(staged).fileName());
                EXPECT_EQ(contentOf(staged + QStringLiteral("/neu.txt")), QByteArray("neue Datei"));
            }
            expected.sort();
            EXPECT_EQ(listed, expected);

            // The old entry, whole, where the text says it is.
            const QString old = row.ending == Ending::leftAside ? aside : target;
            if (row.ending == Ending::replaced) {
                EXPECT_EQ(entriesOf(target), (QStringList{QStringLiteral("neu.txt"), QStringLiteral("unter")}));
                EXPECT_EQ(contentOf(target + QStringLiteral("/unter/tief.txt")), QByteArray("neu tief"));
            } else if (oldIsFolder) {
                EXPECT_EQ(entriesOf(old), (QStringList{QStringLiteral("alt.txt"), QStringLiteral("unter")}));
                EXPECT_EQ(contentOf(old + QStringLiteral("/alt.txt")), QByteArray("alte Datei"));
                EXPECT_EQ(contentOf(old + QStringLiteral("/unter/tief.txt")), QByteArray("alt tief"));
            } else {
                EXPECT_EQ(contentOf(old), QByteArray("alte Datei"));
            }
            EXPECT_EQ(contentOf(place.localPath(QStringLiteral("ziel/unter/tief.txt"))), QByteArray("neu tief"));

            // What the user reads names the real path or the old entry's hidden one, never the uploaded folder as
            // though it were the old one; the server's refusal goes to the log.
            const auto logged = [&](const QString &first, const QString &second) {
                return log.count([&](const LogRecord &record) {
                    return record.message.contains(first) && record.message.contains(second) &&
                           record.message.contains(QStringLiteral("SFTP server: Failure"));
                });
            };
            const QString refusedRename =
                QStringLiteral("rename \"") + place.remote + QStringLiteral("/.korvane-upload-");
            switch (row.ending) {
            case Ending::replaced:
                EXPECT_EQ(error, QString());
                break;
            case Ending::refused:
                EXPECT_EQ(error, QStringLiteral("Der Server hat die Aktion abgelehnt: ") + target);
                break;
            case Ending::backInPlace:
                EXPECT_EQ(error,
                          userFacingMessage(SFTPServiceError::notReplacedByFolder(target, oldIsFolder, {}, staged)));
                if (oldIsFolder && !row.stagedStays) {
                    EXPECT_EQ(error, QStringLiteral("Der Remote-Ordner wurde nicht ersetzt: Der Server hat das "
                                                    "Umbenennen des neuen Ordners an seinen Platz abgelehnt. Der "
                                                    "hochgeladene Ordner wurde wieder entfernt. Der bisherige liegt "
                                                    "unverändert unter: ") +
                                         target);
                }
                EXPECT_GT(logged(target, refusedRename), 0);
                break;
            case Ending::leftAside:
                EXPECT_EQ(error, userFacingMessage(SFTPServiceError::leftAsideForFolder(aside, oldIsFolder, staged)));
                EXPECT_FALSE(isTemporaryUploadName(QFileInfo(aside).fileName()));
                EXPECT_GT(logged(target, aside), 0);
                break;
            }
        }
    }
}

namespace {

// How the connection goes during a step of a replace (see the end and stall rules of sftp-without-posix-rename):
// it ends, or it stalls until the stall time-out gives up on it.
enum class Cut { end, stall };

// The stall time-out of the places where connections stall: short, so that a stalled step soon fails.
constexpr std::chrono::milliseconds shortStall{2000};

// A step of a replace during which the connection ends or stalls: before the server sees the move, or once it has
// done the move but before its answer reaches the client.
struct EndingStep {
    const char *what;
    // What the server refuses first.
    QByteArray refused;
    // The move during which the connection goes, as a rule's "FROM TO".
    QByteArray move;
    // Whether the server does that move first.
    bool afterTheServer;
    // Where the old entry is then: at its path, or else under its hidden name.
    bool oldAtPath;
    // Whether the new one took the path.
    bool newAtPath;
    // Whether the server may have done the move of the new one into place, as far as the client can tell.
    bool newMayBeAtPath;

    QByteArray rules(Cut cut) const
    {
        return refused + (cut == Cut::end ? "end" : "stall") + (afterTheServer ? "-after " : " ") + move;
    }
};

std::string nameOf(Cut cut)
{
    return cut == Cut::end ? "ends " : "stalls ";
}

// Each connection that ends costs a new one: every step is taken once, and what a test varies (the engine or the
// browser, an old folder or an old file) goes by turns, so that each sees a move done and a move not done.
bool takenByTurn(qsizetype step)
{
    return (step + step / 2) % 2 == 1;
}

const QList<EndingStep> &endingSteps()
{
    static const QList<EndingStep> steps = {
        {"before the move aside", "", "ziel .korvane-replaced-*", false, true, false, false},
        {"after the move aside", "", "ziel .korvane-replaced-*", true, false, false, false},
        {"before the move into place", "", ".korvane-upload-* ziel", false, false, false, true},
        {"after the move into place", "", ".korvane-upload-* ziel", true, false, true, true},
        {"before the move back, the move into place refused", "rename .korvane-upload-* ziel\n",
         ".korvane-replaced-* ziel", false, false, false, false},
        {"after the move back, the move into place refused", "rename .korvane-upload-* ziel\n",
         ".korvane-replaced-* ziel", true, true, false, false},
    };
    return steps;
}

// The one path in `text` of the shape of `prefix` followed by a random hexadecimal token and `suffix`.
QString randomNameIn(const QString &text, const QString &directory, const QString &prefix, const QString &suffix)
{
    const QRegularExpression shape(QRegularExpression::escape(directory + QLatin1Char('/') + prefix) +
                                   QStringLiteral("[0-9a-f]+") + QRegularExpression::escape(suffix));
    const QRegularExpressionMatch match = shape.match(text);
    return match.hasMatch() ? match.captured() : QString();
}

} // namespace

namespace {

// A file's replace whose connection ends or stalls during one of its moves: whether the server did that move is
// unknown, so the text says that the connection ended and names both places the old file may be at, its path and its
// hidden name, and never that it could not be renamed back, nor only that the server did not answer in time. The
// browser shows the connection as lost. The steps `first` up to `last` of endingSteps().
void replaceAFileWhoseConnectionGoesDuringAMove(const SshdEnvironment &sshd, Cut cut, qsizetype first, qsizetype last)
{
    const Place place(sshd, cut == Cut::stall ? shortStall : SSHConnectionOptions::defaultOperationTimeout);
    const QString target = place.remotePath(QStringLiteral("ziel"));
    writeFile(place.localPath(QStringLiteral("ziel")), "neue Datei");
    const FileItem uploaded = fileItemAt(place.localPath(QStringLiteral("ziel")));
    for (qsizetype step = first; step <= last; ++step) {
        const EndingStep &row = endingSteps().at(step);
        const bool viaBrowser = takenByTurn(step);
        SCOPED_TRACE(std::string(viaBrowser ? "browser, " : "engine, ") + "the connection " + nameOf(cut) + row.what);
        place.startAfresh();
        writeFile(target, "alte Datei");
        Browser browser;
        std::unique_ptr<SFTPService> service;
        if (viaBrowser) {
            place.browse(browser);
            runTask(browser.model->refreshLocal());
            browser.model->setSelectedLocalItemIDs({uploaded.path});
        } else {
            service = place.connect();
        }
        place.refuse(row.rules(cut));
        QString message;
        if (viaBrowser) {
            runTask(browser.model->uploadSelected());
            message = browser.model->lastErrorMessage().value_or(QString());
            EXPECT_TRUE(browser.model->wasConnectionLost());
            EXPECT_FALSE(browser.model->isRemoteConnected());
        } else {
            try {
                runTask(service->upload(uploaded, place.remote, {}));
                ADD_FAILURE() << "the upload went through";
            } catch (const SFTPServiceError &error) {
                EXPECT_EQ(SFTPServiceError::caseName(error.errorCase()).toStdString(), "replaceInterrupted");
                EXPECT_EQ(error.payload(), target);
                EXPECT_TRUE(errorMeansConnectionLoss(std::current_exception()));
                message = userFacingMessage(error);
            } catch (...) {
                message = userFacingMessage(std::current_exception());
            }
        }
        place.refuse({});

        // The text names the path and the hidden name, whichever holds the old file.
        const QString aside =
            randomNameIn(message, place.remote, QStringLiteral(".korvane-replaced-"), QStringLiteral(".old"));
        if (aside.isEmpty()) {
            ADD_FAILURE() << "no hidden name in: " << message.toStdString();
            continue;
        }
        EXPECT_EQ(message, QStringLiteral("Die Verbindung endete beim Ersetzen der Remote-Datei; ob die neue an "
                                          "ihren Platz kam, ist unbekannt. Die bisherige liegt entweder unter: ") +
                               target + QStringLiteral(" oder unter: ") + aside);
        EXPECT_FALSE(message.contains(QStringLiteral("zurückbenennen"))) << message.toStdString();
        EXPECT_EQ(contentOf(row.oldAtPath ? target : aside), QByteArray("alte Datei"));
        if (row.newAtPath) {
            EXPECT_EQ(contentOf(target), QByteArray("neue Datei"));
        }
        const QStringList listed = entriesOf(place.remote);
        EXPECT_EQ(listed.contains(QFileInfo(aside).fileName()), !row.oldAtPath) << listed.join(u' ').toStdString();
        EXPECT_EQ(listed.contains(QStringLiteral("ziel")), row.oldAtPath || row.newAtPath)
            << listed.join(u' ').toStdString();
    }
}

} // namespace

TEST(SFTPReplaceWithoutPosixRename, AFileReplaceWhoseConnectionEndsDuringAMoveNamesBothPlacesOfTheOldFile)
{
    KORVANE_REQUIRE_SSHD(sshd);
    replaceAFileWhoseConnectionGoesDuringAMove(sshd, Cut::end, 0, endingSteps().size() - 1);
}

// A stall waits for its time-out: a test a move, before and after the server's answer.
TEST(SFTPReplaceWithoutPosixRename, AFileReplaceWhoseConnectionStallsDuringTheMoveAsideNamesBothPlacesOfTheOldFile)
{
    KORVANE_REQUIRE_SSHD(sshd);
    replaceAFileWhoseConnectionGoesDuringAMove(sshd, Cut::stall, 0, 1);
}

TEST(SFTPReplaceWithoutPosixRename, AFileReplaceWhoseConnectionStallsDuringTheMoveIntoPlaceNamesBothPlacesOfTheOldFile)
{
    KORVANE_REQUIRE_SSHD(sshd);
    replaceAFileWhoseConnectionGoesDuringAMove(sshd, Cut::stall, 2, 3);
}

TEST(SFTPReplaceWithoutPosixRename, AFileReplaceWhoseConnectionStallsDuringTheMoveBackNamesBothPlacesOfTheOldFile)
{
    KORVANE_REQUIRE_SSHD(sshd);
    replaceAFileWhoseConnectionGoesDuringAMove(sshd, Cut::stall, 4, 5);
}

namespace {

// The browser's upload of a folder over an entry of its name whose connection ends or stalls during one of the
// moves: the text says that the connection ended, names both places the old entry may be at, and both those of the
// uploaded folder where the server may have moved it into place, never that the old one could not be renamed back.
// The browser shows the connection as lost. The steps `first` up to `last` of endingSteps().
void replaceWithAFolderWhoseConnectionGoesDuringAMove(const SshdEnvironment &sshd, Cut cut, qsizetype first,
                                                      qsizetype last)
{
    const Place place(sshd, cut == Cut::stall ? shortStall : SSHConnectionOptions::defaultOperationTimeout);
    const QString target = place.remotePath(QStringLiteral("ziel"));
    QDir().mkpath(place.localPath(QStringLiteral("ziel")));
    writeFile(place.localPath(QStringLiteral("ziel/neu.txt")), "neue Datei");
    for (qsizetype step = first; step <= last; ++step) {
        const EndingStep &row = endingSteps().at(step);
        const bool oldIsFolder = !takenByTurn(step);
        SCOPED_TRACE(std::string(oldIsFolder ? "over a folder, " : "over a file, ") + "the connection " + nameOf(cut) +
                     row.what);
        place.startAfresh();
        const QString oldFile = oldIsFolder ? target + QStringLiteral("/alt.txt") : target;
        if (oldIsFolder)
            QDir().mkpath(target);
        writeFile(oldFile, "alte Datei");
        Browser browser;
        place.browse(browser);
        SFTPViewModel &model = *browser.model;
        place.refuse(row.rules(cut));
        const ClipboardEntry copied{{fileItemAt(place.localPath(QStringLiteral("ziel")))},
                                    FilePaneSource::local,
                                    ClipboardEntry::Operation::copy};
        runTask(model.transferLocalToRemote(copied, true));
        place.refuse({});
        const QString message = model.lastErrorMessage().value_or(QString());
        EXPECT_TRUE(model.wasConnectionLost());
        EXPECT_FALSE(model.isRemoteConnected());

        const QString aside =
            randomNameIn(message, place.remote, QStringLiteral(".korvane-replaced-"), QStringLiteral(".old"));
        const QString staged =
            randomNameIn(message, place.remote, QStringLiteral(".korvane-upload-"), QStringLiteral(".part"));
        // Nothing removes the uploaded folder once the connection is gone.
        if (aside.isEmpty() || staged.isEmpty()) {
            ADD_FAILURE() << "no hidden names in: " << message.toStdString();
            continue;
        }
        EXPECT_EQ(message, userFacingMessage(SFTPServiceError::folderReplaceInterrupted(target, aside, oldIsFolder, {},
                                                                                        staged, row.newMayBeAtPath)));
        EXPECT_TRUE(message.endsWith((oldIsFolder ? QStringLiteral(" Der bisherige liegt entweder unter: ")
                                                  : QStringLiteral(" Die bisherige liegt entweder unter: ")) +
                                     target + QStringLiteral(" oder unter: ") + aside))
            << message.toStdString();
        EXPECT_EQ(message.contains(QStringLiteral(" Der hochgeladene Ordner liegt entweder unter: ") + staged +
                                   QStringLiteral(" oder unter: ") + target + QLatin1Char('.')),
                  row.newMayBeAtPath)
            << message.toStdString();
        EXPECT_FALSE(message.contains(QStringLiteral("zurückbenennen"))) << message.toStdString();

        const QString oldAt = row.oldAtPath ? target : aside;
        EXPECT_EQ(contentOf(oldIsFolder ? oldAt + QStringLiteral("/alt.txt") : oldAt), QByteArray("alte Datei"));
        const QString newAt = row.newAtPath ? target : staged;
        EXPECT_EQ(contentOf(newAt + QStringLiteral("/neu.txt")), QByteArray("neue Datei"));
        QStringList expected{QFileInfo(oldAt).fileName(), QFileInfo(newAt).fileName()};
        expected.sort();
        EXPECT_EQ(entriesOf(place.remote), expected);
    }
}

} // namespace

TEST(SFTPReplaceWithoutPosixRename, AFolderReplaceWhoseConnectionEndsDuringAMoveNamesBothPlacesOfEachEntry)
{
    KORVANE_REQUIRE_SSHD(sshd);
    replaceWithAFolderWhoseConnectionGoesDuringAMove(sshd, Cut::end, 0, endingSteps().size() - 1);
}

TEST(SFTPReplaceWithoutPosixRename, AFolderReplaceWhoseConnectionStallsDuringTheMoveAsideNamesBothPlacesOfEachEntry)
{
    KORVANE_REQUIRE_SSHD(sshd);
    replaceWithAFolderWhoseConnectionGoesDuringAMove(sshd, Cut::stall, 0, 1);
}

TEST(SFTPReplaceWithoutPosixRename, AFolderReplaceWhoseConnectionStallsDuringTheMoveIntoPlaceNamesBothPlacesOfEachEntry)
{
    KORVANE_REQUIRE_SSHD(sshd);
    replaceWithAFolderWhoseConnectionGoesDuringAMove(sshd, Cut::stall, 2, 3);
}

TEST(SFTPReplaceWithoutPosixRename, AFolderReplaceWhoseConnectionStallsDuringTheMoveBackNamesBothPlacesOfEachEntry)
{
    KORVANE_REQUIRE_SSHD(sshd);
    replaceWithAFolderWhoseConnectionGoesDuringAMove(sshd, Cut::stall, 4, 5);
}

// A replace whose connection is closed once the old entry is aside and before the new one's move into place went out
// (a disconnect, the quit): the server did neither that move nor the one back, so the text says that the old entry is
// only under its hidden name and that the new one did not take its place; every file is still whole, the old one
// aside, the new one where it was.
TEST(SFTPReplaceWithoutPosixRename, AReplaceClosedBetweenItsMovesNamesOnlyTheHiddenNameOfTheOldEntry)
{
    KORVANE_REQUIRE_SSHD(sshd);
    const Place place(sshd);
    const QString target = place.remotePath(QStringLiteral("ziel"));
    const QString source = place.remotePath(QStringLiteral("quelle"));
    const QString localFolder = place.localPath(QStringLiteral("ziel"));
    QDir().mkpath(localFolder);
    writeFile(localFolder + QStringLiteral("/neu.txt"), "neue Datei");
    // Where the browser's paste takes its file from: a paste keeps the name.
    const QString elsewhere = place.folder.filePath(QStringLiteral("anderswo/ziel"));
    QDir().mkpath(QFileInfo(elsewhere).path());

    // What replaces: a remote file moved onto the old one by the engine or by the browser's paste (the engine's
    // replace, on the worker thread), or the browser's upload of a folder (its own moves, on the model's thread).
    enum class Via { engineMove, browserMove, folderUpload };
    struct Case {
        const char *what;
        Via via;
        bool oldIsFolder;
        // Whether the close is over before the move into place is asked for (the engine finds no connection then),
        // else the connection refuses the request (only the browser's own moves can wait: the engine's run on the
        // thread that closes).
        bool closedFirst;
    };
    const QList<Case> cases = {
        {"the engine's move of a file", Via::engineMove, false, false},
        {"the browser's paste of a cut file", Via::browserMove, false, false},
        {"the browser's upload of a folder over a folder", Via::folderUpload, true, false},
        {"the browser's upload of a folder over a file, the close over first", Via::folderUpload, false, true},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.what);
        place.startAfresh();
        if (row.oldIsFolder)
            QDir().mkpath(target);
        writeFile(row.oldIsFolder ? target + QStringLiteral("/alt.txt") : target, "alte Datei");
        const QString newFile = row.via == Via::engineMove ? source : elsewhere;
        writeFile(newFile, "neue Datei");
        Browser browser;
        std::unique_ptr<SFTPService> engine;
        if (row.via == Via::engineMove)
            engine = place.connect();
        else
            place.browse(browser);
        const std::shared_ptr<SSHConnection> connection = (engine ? *engine : *browser.service).sftpClient();
        std::atomic<int> closed = 0;
        LocalRaceHook::install([&](LocalRaceHook::Point point, const QString &path) {
            if (point == LocalRaceHook::Point::replacedEntryMovedAside && path == target) {
                QFuture<void> closing = connection->close();
                if (row.closedFirst)
                    closing.waitForFinished();
                ++closed;
            }
        });
        QString message;
        if (row.via == Via::engineMove) {
            try {
                runTask(engine->replaceRemote(source, target));
                ADD_FAILURE() << "the replace went through";
            } catch (const SFTPServiceError &error) {
                EXPECT_EQ(SFTPServiceError::caseName(error.errorCase()).toStdString(), "replaceInterrupted");
                EXPECT_TRUE(error.isOldEntryOnlyAside());
                EXPECT_TRUE(errorMeansConnectionLoss(std::current_exception()));
                message = userFacingMessage(error);
            } catch (...) {
                message = userFacingMessage(std::current_exception());
            }
        } else {
            const ClipboardEntry entry =
                row.via == Via::browserMove
                    ? ClipboardEntry{{fileItemAt(elsewhere)}, FilePaneSource::remote, ClipboardEntry::Operation::cut}
                    : ClipboardEntry{{fileItemAt(localFolder)}, FilePaneSource::local, ClipboardEntry::Operation::copy};
            if (row.via == Via::browserMove)
                runTask(browser.model->remoteCopyMove(entry, true));
            else
                runTask(browser.model->transferLocalToRemote(entry, true));
            message = browser.model->lastErrorMessage().value_or(QString());
        }
        LocalRaceHook::install({});
        EXPECT_EQ(closed.load(), 1);

        const QString aside =
            randomNameIn(message, place.remote, QStringLiteral(".korvane-replaced-"), QStringLiteral(".old"));
        const QString staged =
            randomNameIn(message, place.remote, QStringLiteral(".korvane-upload-"), QStringLiteral(".part"));
        if (aside.isEmpty() || (row.via == Via::folderUpload && staged.isEmpty())) {
            ADD_FAILURE() << "no hidden names in: " << message.toStdString();
            continue;
        }
        if (row.via == Via::folderUpload) {
            EXPECT_EQ(
                message,
                (row.oldIsFolder ? QStringLiteral("Die Verbindung endete beim Ersetzen des Remote-Ordners, bevor "
                                                  "der neue an seinen Platz kam.")
                                 : QStringLiteral("Die Verbindung endete beim Ersetzen der Remote-Datei durch den "
                                                  "Ordner, bevor der Ordner an ihren Platz kam.")) +
                    QStringLiteral(" Der hochgeladene Ordner ließ sich nicht entfernen und liegt unter: ") + staged +
                    (row.oldIsFolder ? QStringLiteral(". Der bisherige liegt jetzt nur unter: ")
                                     : QStringLiteral(". Die bisherige liegt jetzt nur unter: ")) +
                    aside);
        } else {
            EXPECT_EQ(message, QStringLiteral("Die Verbindung endete beim Ersetzen der Remote-Datei, bevor die neue an "
                                              "ihren Platz kam. Die bisherige liegt jetzt nur unter: ") +
                                   aside);
        }

        // The old entry whole under its hidden name, the new one whole where it was, nothing at the path.
        EXPECT_EQ(contentOf(row.oldIsFolder ? aside + QStringLiteral("/alt.txt") : aside), QByteArray("alte Datei"));
        QStringList expected{QFileInfo(aside).fileName()};
        if (row.via == Via::folderUpload) {
            expected.append(QFileInfo(staged).fileName());
            EXPECT_EQ(contentOf(staged + QStringLiteral("/neu.txt")), QByteArray("neue Datei"));
        } else if (row.via == Via::engineMove) {
            expected.append(QStringLiteral("quelle"));
        }
        EXPECT_EQ(contentOf(row.via == Via::folderUpload ? localFolder + QStringLiteral("/neu.txt") : newFile),
                  QByteArray("neue Datei"));
        expected.sort();
        EXPECT_EQ(entriesOf(place.remote), expected);
    }
}
