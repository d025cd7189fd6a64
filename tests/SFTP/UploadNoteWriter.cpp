// Changes the note of upload temporaries the way a second Korvane does while the test's other writers change it too.
// Prints "ready" once set up and waits for the end of the pipe RELEASE_FD, which the test closes for all writers at
// once; then notes COUNT temporaries of the server named by TAG and drops every second one right after noting it.
// Exits 1 when a change could not be made.
//   upload-note-writer NOTE TAG COUNT RELEASE_FD
#include "Korvane/Platform/LogSink.h"
#include "Korvane/SFTP/Engine/UploadTemporaryNote.h"

#include <QCoreApplication>
#include <QUuid>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    LogSink::install(
        [](const LogRecord &record) { std::fprintf(stderr, "%s\n", record.message.toUtf8().constData()); });
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 5)
        return 2;
    const UploadTemporaryNote note(arguments.at(1));
    const UploadTemporaryNote::Server server{
        QUuid::fromString(QStringLiteral("{6f1c1a52-8a43-4d5e-9b0e-3f2c7f0d9a11}")), arguments.at(2), 22,
        QStringLiteral("anna")};
    const int count = arguments.at(3).toInt();
    std::printf("ready\n");
    std::fflush(stdout);
    const int release = arguments.at(4).toInt();
    for (char byte = 0;;) {
        const ssize_t got = ::read(release, &byte, 1);
        if (got == 0)
            break;
        if (got < 0 && errno != EINTR)
            return 3;
    }
    int failed = 0;
    for (int index = 0; index < count; ++index) {
        const QString path =
            QStringLiteral("/srv/.korvane-upload-") + QString::number(index, 16) + QStringLiteral(".part");
        if (!note.record(server, path, index % 2 == 0)) {
            ++failed;
            continue;
        }
        if (index % 2 == 1)
            note.drop(server, path);
    }
    return failed == 0 ? 0 : 1;
}
