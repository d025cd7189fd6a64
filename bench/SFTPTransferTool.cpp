// One transfer with SFTPService, timed by the caller: korvane-sftp-transfer MODE HOST PORT USER KEY KNOWN_HOSTS
// SOURCE TARGET, where MODE is get, put, get-tree or put-tree (as OpenSSH's sftp names them). Prints the peak
// resident memory in KiB on standard output.
#include "Korvane/Platform/AppError.h"
#include "Korvane/SFTP/Engine/SFTPService.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <optional>
#include <sys/resource.h>

namespace {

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
        std::fprintf(stderr, "usage: korvane-sftp-transfer get|put|get-tree|put-tree HOST PORT USER KEY KNOWN_HOSTS "
                             "SOURCE TARGET\n");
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
