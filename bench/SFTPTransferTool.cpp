// One transfer with SFTPService, timed by the caller: korvane-sftp-transfer MODE HOST PORT USER KEY KNOWN_HOSTS
// SOURCE TARGET, where MODE is get, put, get-tree or put-tree (as OpenSSH's sftp names them). Prints the peak
// resident memory in KiB on standard output.
// move-tree is a cut of the remote folder SOURCE pasted into the local folder TARGET: the download with a record of
// what arrived, then the removal of that on the server. It times both itself (the login left out) and prints
// "download SECONDS", "removal SECONDS", "files N" and "folders N" before the memory line; a server folder that
// stays is an error.
#include "Korvane/Platform/AppError.h"
#include "Korvane/SFTP/Engine/SFTPService.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QFileInfo>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <sys/resource.h>

namespace {

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

QCoro::Task<int> moveTree(SFTPService &service, FileItem item, QString target)
{
    item.kind = FileItemKind::directory;
    auto transferred = std::make_shared<RemoteTreeTransferred>();
    const auto downloadStart = std::chrono::steady_clock::now();
    const DirectoryTransferResult result = co_await service.downloadDirectory(item, target, {}, {}, transferred);
    const double download = secondsSince(downloadStart);
    if (result.skipped != 0) {
        std::fprintf(stderr, "%d entries were skipped\n", result.skipped);
        co_return 1;
    }
    const auto removalStart = std::chrono::steady_clock::now();
    const bool removed = co_await service.removeRemoteTransferred(item.path, transferred);
    const double removal = secondsSince(removalStart);
    std::printf("download %.6f\nremoval %.6f\nfiles %d\nfolders %d\n", download, removal, result.files,
                result.directories);
    if (!removed) {
        std::fprintf(stderr, "the server's folder stays\n");
        co_return 1;
    }
    co_return 0;
}

QCoro::Task<int> run(QStringList arguments)
{
    const QString mode = arguments.at(0);
    SFTPService::Dependencies dependencies;
    dependencies.knownHostsPath = arguments.at(5);
    const QString key = arguments.at(4);
    dependencies.makeAuthentication = [key](const SSHProfile &profile) {
        return SSHClientAuthMethod::privateKey(profile.username, key);
    };
    SFTPService service(dependencies);
    SSHProfile profile = SSHProfile::make(QStringLiteral("bench"), QDateTime::currentDateTime());
    profile.host = arguments.at(1);
    profile.port = arguments.at(2).toInt();
    profile.username = arguments.at(3);
    profile.authenticationMethod = AuthenticationMethod::privateKey;
    profile.privateKeyPath = key;
    const QString source = arguments.at(6);
    const QString target = arguments.at(7);
    try {
        co_await service.connect(profile);
        FileItem item;
        item.path = source;
        item.name = QFileInfo(source).fileName();
        if (mode == QLatin1String("put")) {
            item.kind = FileItemKind::file;
            co_await service.upload(item, target, {});
        } else if (mode == QLatin1String("get")) {
            item.kind = FileItemKind::file;
            item.size = 0;
            co_await service.download(item, target, {});
        } else if (mode == QLatin1String("put-tree")) {
            co_await service.uploadDirectory(source, target, {});
        } else if (mode == QLatin1String("get-tree")) {
            item.kind = FileItemKind::directory;
            co_await service.downloadDirectory(item, target, {});
        } else if (mode == QLatin1String("move-tree")) {
            const int status = co_await moveTree(service, item, target);
            service.disconnect();
            co_return status;
        } else {
            std::fprintf(stderr, "unknown mode\n");
            co_return 2;
        }
    } catch (const AppError &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.debugDescription()));
        co_return 1;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        co_return 1;
    }
    service.disconnect();
    co_return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() != 8) {
        std::fprintf(stderr, "usage: korvane-sftp-transfer get|put|get-tree|put-tree|move-tree HOST PORT USER KEY "
                             "KNOWN_HOSTS SOURCE TARGET\n");
        return 2;
    }
    int status = 1;
    auto task = [&]() -> QCoro::Task<void> {
        status = co_await run(arguments);
        QCoreApplication::exit(0);
    };
    std::optional<QCoro::Task<void>> running;
    QTimer::singleShot(0, [&] { running.emplace(task()); });
    application.exec();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld\n", usage.ru_maxrss);
    return status;
}
