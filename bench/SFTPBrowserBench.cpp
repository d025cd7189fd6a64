// The SFTP browser model on a large remote folder: korvane-sftp-browser-bench HOST PORT USER KEY KNOWN_HOSTS FOLDER
// [QUERY]. Connects with the parent of FOLDER as start folder, then times, each on its own: the request to list
// FOLDER until its displayed list is there (with the longest stall of the GUI thread meanwhile), re-sorts by each
// column, and one keystroke after the other of QUERY in the search field, then the engine's listing of FOLDER alone and
// the model's display pipeline on it. Prints one line of JSON: the times in milliseconds, the number of entries, and
// the heap and resident memory that the listing added to the model.
#include "Korvane/Platform/AppError.h"
#include "Korvane/Profiles/HostKeyConfirmationCoordinator.h"
#include "Korvane/SFTP/Engine/SFTPService.h"
#include "Korvane/SFTP/Model/PaneDisplay.h"
#include "Korvane/SFTP/Model/SFTPViewModel.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <optional>

namespace {

// The host key was checked when the known_hosts file was written.
class TrustedHost : public HostKeyTrustVerifier {
public:
    QCoro::Task<void> verify(SSHProfile) override { co_return; }
    void accept(const HostKeyPrompt &) override {}
};

double millisecondsSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

qint64 heapBytes()
{
    malloc_trim(0);
    // Blocks the allocator maps on their own (the large arrays of a listing) are not part of its arenas' figure.
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

QCoro::Task<int> run(QStringList arguments)
{
    SFTPService::Dependencies dependencies;
    dependencies.knownHostsPath = arguments.at(4);
    const QString key = arguments.at(3);
    dependencies.makeAuthentication = [key](const SSHProfile &profile) {
        return SSHClientAuthMethod::privateKey(profile.username, key);
    };
    const QString folder = arguments.at(5);
    const QString query = arguments.value(6, QStringLiteral("bericht 4"));
    SSHProfile profile = SSHProfile::make(QStringLiteral("bench"), QDateTime::currentDateTime());
    profile.host = arguments.at(0);
    profile.port = arguments.at(1).toInt();
    profile.username = arguments.at(2);
    profile.authenticationMethod = AuthenticationMethod::privateKey;
    profile.privateKeyPath = key;
    profile.sftpStartDirectory = QFileInfo(folder).path();

    HostKeyConfirmationCoordinator coordinator(std::make_shared<TrustedHost>());
    const auto service = std::make_shared<SFTPService>(dependencies);
    SFTPViewModel model(service, &coordinator, SFTPViewModel::Upkeep());
    QJsonObject result;

    QElapsedTimer timer;
    timer.start();
    co_await model.connect(profile);
    result[QStringLiteral("connectMs")] = millisecondsSince(timer);
    if (!model.isRemoteConnected()) {
        std::fprintf(stderr, "connect failed: %s\n", qPrintable(model.lastErrorMessage().value_or(QString())));
        co_return 1;
    }

    const qint64 heapBefore = heapBytes();
    const qint64 residentBefore = residentKiB();
    // The GUI thread's longest stall while the folder is listed and displayed: a timer due every millisecond notes the
    // gaps between its runs, and the stretch from its last run to the displayed list counts as one.
    QElapsedTimer ticks;
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    QTimer watch;
    watch.setTimerType(Qt::PreciseTimer);
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const qint64 at = ticks.nsecsElapsed();
        longestGap = std::max(longestGap, at - lastTick);
        lastTick = at;
    });
    ticks.start();
    watch.start();
    timer.restart();
    co_await model.navigateRemote(folder);
    result[QStringLiteral("listAndDisplayMs")] = millisecondsSince(timer);
    longestGap = std::max(longestGap, ticks.nsecsElapsed() - lastTick);
    watch.stop();
    result[QStringLiteral("longestStallMs")] = double(longestGap) / 1e6;
    if (model.lastErrorMessage()) {
        std::fprintf(stderr, "listing failed: %s\n", qPrintable(*model.lastErrorMessage()));
        co_return 1;
    }
    result[QStringLiteral("entries")] = model.remoteItems().size();
    result[QStringLiteral("displayed")] = model.displayedRemoteItems().size();
    result[QStringLiteral("heapKiB")] = double(heapBytes() - heapBefore) / 1024;
    result[QStringLiteral("residentKiB")] = double(residentKiB() - residentBefore);

    // The engine's share: the same listing without the model.
    const qint64 heapBeforeEngine = heapBytes();
    timer.restart();
    const QList<FileItem> listed = co_await service->listRemote(folder);
    result[QStringLiteral("engineListMs")] = millisecondsSince(timer);
    result[QStringLiteral("engineHeapKiB")] = double(heapBytes() - heapBeforeEngine) / 1024;
    result[QStringLiteral("engineEntries")] = listed.size();
    // The model's share: the display pipeline on a listing it has not seen, in the default order as the engine gives
    // it.
    PaneDisplay display;
    timer.restart();
    const DisplayedItems shown =
        display.update(listed, true, QString(), false, PaneRules::SortOrder(), PaneDisplay::ListingOrder::byName);
    result[QStringLiteral("displayNewListingMs")] = millisecondsSince(timer);
    result[QStringLiteral("displayNewListingShown")] = shown.size();

    QJsonObject sorts;
    const struct {
        const char *label;
        FileSortKey key;
    } clicks[] = {{"name descending", FileSortKey::name},
                  {"size", FileSortKey::size},
                  {"modified", FileSortKey::modified},
                  {"modified descending", FileSortKey::modified},
                  {"kind", FileSortKey::kind},
                  {"name", FileSortKey::name}};
    for (const auto &click : clicks) {
        timer.restart();
        model.toggleRemoteSort(click.key);
        sorts[QString::fromLatin1(click.label)] = millisecondsSince(timer);
    }
    result[QStringLiteral("sortMs")] = sorts;

    QJsonArray keystrokes;
    for (qsizetype length = 1; length <= query.size(); ++length) {
        timer.restart();
        model.setRemoteSearchQuery(query.left(length));
        QJsonObject keystroke;
        keystroke[QStringLiteral("query")] = query.left(length);
        keystroke[QStringLiteral("ms")] = millisecondsSince(timer);
        keystroke[QStringLiteral("shown")] = model.displayedRemoteItems().size();
        keystrokes.append(keystroke);
    }
    for (qsizetype length = query.size() - 1; length >= 0; --length) {
        timer.restart();
        model.setRemoteSearchQuery(query.left(length));
        QJsonObject keystroke;
        keystroke[QStringLiteral("query")] = query.left(length);
        keystroke[QStringLiteral("ms")] = millisecondsSince(timer);
        keystroke[QStringLiteral("shown")] = model.displayedRemoteItems().size();
        keystrokes.append(keystroke);
    }
    result[QStringLiteral("keystrokes")] = keystrokes;

    co_await model.disconnect();
    std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    co_return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() < 6) {
        std::fprintf(stderr, "usage: korvane-sftp-browser-bench HOST PORT USER KEY KNOWN_HOSTS FOLDER [QUERY]\n");
        return 2;
    }
    int status = 1;
    auto task = [&]() -> QCoro::Task<void> {
        try {
            status = co_await run(arguments);
        } catch (const AppError &error) {
            std::fprintf(stderr, "%s\n", qPrintable(error.debugDescription()));
        }
        QCoreApplication::exit(status);
    };
    std::optional<QCoro::Task<void>> running;
    QTimer::singleShot(0, [&] { running.emplace(task()); });
    application.exec();
    return status;
}
