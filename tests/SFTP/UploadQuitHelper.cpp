// Quits the way Korvane quits while an upload runs: main() returns with the connection still open, and the exit
// closes it. Uploads the local file into the remote folder as the key user of the profile PROFILE_ID, prints
// "uploading" once data went out, then quits at the first line on its standard input. Upload temporaries go to the
// note NOTE, those of NOTED_BEFORE_FROM bytes and more before they are created; a change of the note waits at most
// NOTE_LOCK_WAIT milliseconds for the lock of another process.
//   upload-quit-helper HOST PORT USER KEY KNOWN_HOSTS LOCAL_FILE REMOTE_FOLDER NOTE PROFILE_ID NOTED_BEFORE_FROM
//                      NOTE_LOCK_WAIT
#include "Korvane/Platform/LogSink.h"
#include "Korvane/SFTP/Engine/SFTPService.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

QCoro::Task<> connectThenUpload(SFTPService &service, SSHProfile profile, FileItem item, QString remoteFolder,
                                TransferProgress progress)
{
    try {
        co_await service.connect(profile);
        co_await service.upload(item, remoteFolder, progress);
        std::fprintf(stderr, "the upload ended before the quit\n");
    } catch (const std::exception &error) {
        std::fprintf(stderr, "upload: %s\n", error.what());
    }
    QCoreApplication::exit(1);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    // The log on standard error, where the test reads it, whether or not a journal runs.
    LogSink::install(
        [](const LogRecord &record) { std::fprintf(stderr, "%s\n", record.message.toUtf8().constData()); });
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 12)
        return 2;
    SFTPService::Dependencies dependencies;
    dependencies.knownHostsPath = arguments.at(5);
    dependencies.uploadTemporaryNote = arguments.at(8);
    dependencies.uploadNotedBeforeFrom = arguments.at(10).toULongLong();
    dependencies.uploadNoteLockWait = std::chrono::milliseconds(arguments.at(11).toLongLong());
    dependencies.makeAuthentication = [key = arguments.at(4)](const SSHProfile &profile) {
        return SSHClientAuthMethod::privateKey(profile.username, key);
    };
    // Never destroyed, as in Korvane, where the suspended transfer keeps the service: the exit closes the connection.
    auto *service = new SFTPService(dependencies);

    SSHProfile profile = SSHProfile::make(QStringLiteral("Quit"), QDateTime::currentDateTime());
    profile.id = QUuid::fromString(arguments.at(9));
    profile.host = arguments.at(1);
    profile.port = arguments.at(2).toInt();
    profile.username = arguments.at(3);
    profile.authenticationMethod = AuthenticationMethod::privateKey;
    profile.privateKeyPath = arguments.at(4);
    FileItem item;
    item.path = arguments.at(6);
    item.name = QFileInfo(item.path).fileName();
    item.kind = FileItemKind::file;
    item.size = QFileInfo(item.path).size();

    // The transfer thread may report until the exit closes the connection, after main() has returned.
    static std::atomic<bool> told{false};
    TransferProgress progress = [](double fraction) {
        if (fraction > 0 && !told.exchange(true)) {
            std::printf("uploading\n");
            std::fflush(stdout);
        }
    };
    std::thread([] {
        char line[16];
        if (std::fgets(line, sizeof line, stdin))
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    }).detach();
    connectThenUpload(*service, profile, item, arguments.at(7), progress);
    const int code = QCoreApplication::exec();
    std::fprintf(stderr, "quitting\n");
    return code;
}
