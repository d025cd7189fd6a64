// "Im Dateimanager zeigen" against python3-dbusmock's FileManager1 on the private session bus of `launch --logind`,
// and without a file manager.
#include "Korvane/SFTP/Views/FileManagerReveal.h"

#include "Korvane/Platform/FileNameBytes.h"
#include "support/DBusMockCalls.h"
#include "support/WaitUntil.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

// The bus name and the interface name are the same string, and dbusmock takes both from it.
const QString service = QStringLiteral("org.freedesktop.FileManager1");
const QString objectPath = QStringLiteral("/org/freedesktop/FileManager1");

// A file manager that records ShowItems and answers it.
class FileManagerMock {
public:
    FileManagerMock()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // `python3 -m dbusmock NAME PATH INTERFACE` claims NAME on the session bus and serves an
        // object at PATH that has no methods until they are added through the
        // org.freedesktop.DBus.Mock interface.
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral("-m"), QStringLiteral("dbusmock"), service, objectPath, service});
        // Polls for up to 20 s until the name is owned. Adding a method before that would go to a
        // name that nobody owns.
        m_running = waitUntil(
            [] { return QDBusConnection::sessionBus().interface()->isServiceRegistered(service).value(); }, 20000);
        if (!m_running)
            return;
        QDBusMessage add = QDBusMessage::createMethodCall(
            service, objectPath, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("AddMethod"));
        // AddMethod takes the interface, the method name, the input signature, the output
        // signature and the code to run. "ass" takes a string array and a string. The empty output
        // signature and empty code make ShowItems answer with an empty reply and only record the
        // call.
        add << service << QStringLiteral("ShowItems") << QStringLiteral("ass") << QString() << QString();
        // Running means that both the name appeared and the method was added. If either failed,
        // the test stops at its ASSERT.
        m_running = QDBusConnection::sessionBus().call(add).type() == QDBusMessage::ReplyMessage;
    }
    ~FileManagerMock()
    {
        // The mock is asked to stop first. It is killed only if it is still alive after 5 s, and
        // the second wait reaps it.
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    bool isRunning() const { return m_running; }

    // The URI lists of the ShowItems calls.
    QList<QStringList> shownItems() const
    {
        QList<QStringList> found;
        // The first argument of each recorded call is the URI array. Calls that recorded no
        // arguments are skipped rather than indexed.
        for (const QVariantList &arguments : dbusMockCalls(service, objectPath, QStringLiteral("ShowItems"))) {
            if (!arguments.isEmpty())
                found << qdbus_cast<QStringList>(arguments.constFirst());
        }
        return found;
    }

private:
    QProcess m_process;
    bool m_running = false;
};

} // namespace

TEST(FileManagerReveal, TheFileManagerGetsThePercentEncodedURI)
{
    FileManagerMock fileManager;
    ASSERT_TRUE(fileManager.isRunning());
    QList<QUrl> opened;
    FileManagerReveal reveal(QDBusConnection::sessionBus(), std::chrono::seconds(10),
                             [&](const QUrl &folder) { opened << folder; });
    std::optional<bool> outcome;
    QObject::connect(&reveal, &FileManagerReveal::finished, [&](bool shown) { outcome = shown; });

    // The space becomes %20, the percent sign becomes %25 and the hash becomes %23. The file
    // manager answered, so outcome is true and the folder callback stays unused.
    reveal.reveal(QStringLiteral("/tmp/Bericht 100% #1.txt"));
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(*outcome);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(fileManager.shownItems(),
              QList<QStringList>{{QStringLiteral("file:///tmp/Bericht%20100%25%20%231.txt")}});

    // A name that is no UTF-8: its own bytes, not those of the text that keeps them.
    outcome.reset();
    // The byte 0xE9 on its own is not UTF-8. The URI must carry it as %E9, and "&" stays as it is
    // in a path.
    reveal.reveal(FileNameBytes::decode("/tmp/R&D/caf\xE9.txt"));
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    // shownItems returns every call so far, so the second reveal is at index 1.
    ASSERT_EQ(fileManager.shownItems().size(), 2);
    EXPECT_EQ(fileManager.shownItems().at(1), QStringList{QStringLiteral("file:///tmp/R&D/caf%E9.txt")});
}

TEST(FileManagerReveal, WithoutAFileManagerTheFolderOpens)
{
    QList<QUrl> opened;
    FileManagerReveal reveal(QDBusConnection::sessionBus(), std::chrono::seconds(10),
                             [&](const QUrl &folder) { opened << folder; });
    std::optional<bool> outcome;
    QObject::connect(&reveal, &FileManagerReveal::finished, [&](bool shown) { outcome = shown; });
    // No mock runs in this test, so FileManager1 has no owner. Reveal reports false and opens the
    // parent folder through the callback instead.
    reveal.reveal(QStringLiteral("/srv/daten/bericht.txt"));
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_FALSE(*outcome);
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/srv/daten"))});

    // No session bus at all.
    opened.clear();
    // The connection named "none" was never opened. Opened is checked right after reveal, with no
    // waitUntil, so this fallback has to happen within the call itself.
    FileManagerReveal offline(QDBusConnection(QStringLiteral("none")), std::chrono::seconds(10),
                              [&](const QUrl &folder) { opened << folder; });
    offline.reveal(QStringLiteral("/srv/bericht.txt"));
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/srv"))});

    // The folder of a name that is no UTF-8 keeps its bytes too.
    opened.clear();
    offline.reveal(FileNameBytes::decode("/srv/caf\xE9/bericht.txt"));
    ASSERT_EQ(opened.size(), 1);
    // toEncoded shows the raw byte as %E9 in the folder URL.
    EXPECT_EQ(opened.at(0).toEncoded(), QByteArray("file:///srv/caf%E9"));
}
