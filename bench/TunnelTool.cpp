// Runs Korvane's tunnel engine on its own, for the benchmark and the quit test:
//   korvane-tunnel --host H --port P --user U --known-hosts FILE (--key PATH | --password-env VAR)
//                  --forward LOCAL:TARGETHOST:TARGETPORT [--forward …]
// Prints "listening LOCAL" for each forward once it runs, then runs until SIGTERM, SIGINT or SIGHUP and quits the
// way the application does: the event loop ends, then the tunnels' loop is shut down.
#include "Korvane/Platform/TerminationSignals.h"
#include "Korvane/Profiles/SSHProfile.h"
#include "Korvane/Profiles/TunnelRule.h"
#include "Korvane/Profiles/UserFacingMessage.h"
#include "Korvane/Tunnels/SharedEventLoopGroup.h"
#include "Korvane/Tunnels/TunnelService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>
#include <cstdio>

namespace {

QCoro::Task<void> startAll(TunnelService &service, SSHProfile profile, QList<TunnelRule> rules)
{
    for (const TunnelRule &rule : rules) {
        try {
            co_await service.start(rule, profile);
            std::printf("listening %lld\n", static_cast<long long>(rule.localPort));
            std::fflush(stdout);
        } catch (const std::exception &error) {
            std::fprintf(stderr, "korvane-tunnel: %s\n", qPrintable(userFacingMessage(error)));
            // A rule refused before its first wait is refused before the event loop runs, where exit() does
            // nothing: the exit waits in the loop's queue instead.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
            co_return;
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    SSHProfile profile;
    profile.name = QStringLiteral("bench");
    profile.authenticationMethod = AuthenticationMethod::password;
    QString password;
    QString keyPath;
    QList<TunnelRule> rules;
    TunnelService::Dependencies dependencies;
    for (int index = 1; index + 1 < arguments.size(); index += 2) {
        const QString &option = arguments.at(index);
        const QString &value = arguments.at(index + 1);
        if (option == QLatin1String("--host")) {
            profile.host = value;
        } else if (option == QLatin1String("--port")) {
            profile.port = value.toInt();
        } else if (option == QLatin1String("--user")) {
            profile.username = value;
        } else if (option == QLatin1String("--known-hosts")) {
            dependencies.knownHostsPath = value;
        } else if (option == QLatin1String("--key")) {
            keyPath = value;
        } else if (option == QLatin1String("--password-env")) {
            password = qEnvironmentVariable(value.toUtf8().constData());
        } else if (option == QLatin1String("--forward")) {
            const QStringList parts = value.split(QLatin1Char(':'));
            if (parts.size() != 3) {
                std::fprintf(stderr, "korvane-tunnel: --forward LOCAL:HOST:PORT\n");
                return 2;
            }
            TunnelRule rule;
            rule.name = value;
            rule.localPort = parts.at(0).toLongLong();
            rule.targetHost = parts.at(1);
            rule.targetPort = parts.at(2).toLongLong();
            rule.isEnabled = true;
            rules.append(rule);
        } else {
            std::fprintf(stderr, "korvane-tunnel: unknown option %s\n", qPrintable(option));
            return 2;
        }
    }
    dependencies.makeAuthentication = [password, keyPath](const SSHProfile &target) {
        if (!keyPath.isEmpty())
            return SSHClientAuthMethod::privateKey(target.username, keyPath);
        return SSHClientAuthMethod::password(target.username, password);
    };

    TerminationSignals signals;
    QObject::connect(&signals, &TerminationSignals::received, &application, [] { QCoreApplication::exit(0); });
    int status = 0;
    {
        TunnelService service(dependencies);
        QObject::connect(&service, &TunnelService::tunnelFailed, &application, [](const TunnelRuntimeState &state) {
            std::fprintf(stderr, "korvane-tunnel: %s\n", qPrintable(state.message.value_or(QString())));
        });
        auto running = startAll(service, profile, rules);
        status = application.exec();
        // As the application quits: the loop ends first, the service (with the window) afterwards.
        QElapsedTimer clock;
        clock.start();
        SharedEventLoopGroup::shutdownGracefully();
        std::fprintf(stderr, "shutdown took %lld ms\n", static_cast<long long>(clock.elapsed()));
    }
    return status;
}
