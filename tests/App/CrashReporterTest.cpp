/*
 * Checks the crash reporter inside the test process: the header lines, the reason taken from an
 * exception, where the report lives, loading and clearing it, and the mailto URL built from it.
 * The sheet tests then show a report and check that each way of closing it calls the dismiss
 * callback once, opening the mail first when the user sends. The offer tests run KorvaneApp over a
 * report left in the data folder: showing the main window deletes the file and keeps the report in
 * memory for one sheet over that window. MailCatcher receives every mailto URL, so no real mail
 * program opens.
 */
#include "Korvane/App/CrashReporter.h"

#include "AppTestSupport.h"
#include "Korvane/App/CrashReportSheet.h"
#include "Korvane/App/KorvaneApp.h"
#include "Korvane/App/MainView.h"
#include "Korvane/Platform/AppPaths.h"
#include "Korvane/Profiles/SystemError.h"

#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace AppTest;

namespace {

// Parent folders are made first because the data folder may not exist yet; failures are ignored.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(content);
}

// The fields of a mailto: URL as a mail program reads them: split at "&" and "=", then percent-decoded.
QMap<QString, QString> mailFields(const QUrl &url)
{
    // A pair without "=" gets -1 from indexOf, so left and mid both return the whole pair: "x"
    // becomes key "x" with value "x". A repeated key keeps its last value.
    QMap<QString, QString> fields;
    for (const QByteArray &pair : url.query(QUrl::FullyEncoded).toUtf8().split('&')) {
        const qsizetype equals = pair.indexOf('=');
        fields.insert(QString::fromUtf8(pair.left(equals)),
                      QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(equals + 1))));
    }
    return fields;
}

// Stands in for the user's mail program.
class MailCatcher : public QObject {
    Q_OBJECT

public:
    // While the catcher lives, every mailto URL opened through QDesktopServices reaches open().
    // The destructor removes the handler so that later tests never call a destroyed catcher.
    MailCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("mailto"), this, "open"); }
    ~MailCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("mailto")); }

    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

// A report in the signal handler's layout. Its "Grund:" line yields the reason that the loading
// and offer tests expect.
const QByteArray signalReport = "Korvane Crash Report\n"
                                "==========================\n"
                                "Datum:       2024-05-01T12:00:00Z\n"
                                "App-Version: 0.1.0 (Build 42)\n"
                                "Linux:       Debian GNU/Linux 12 (bookworm)\n"
                                "Grund: SIGSEGV (Speicherzugriffsfehler)\n"
                                "\n"
                                "Stack Trace (raw):\n"
                                "/usr/bin/korvane(+0x1234)[0x5555]\n";

// Where a typed key goes: the sheet's focused child, as when the user presses it.
QWidget *keyTarget(QWidget *sheet)
{
    // Falls back to the sheet itself when no child has focus.
    QWidget *focused = sheet->focusWidget();
    return focused ? focused : sheet;
}

CrashReport reportWith(const QString &reason, const QString &details = QStringLiteral("details"))
{
    // Each call makes a new id, so two reports with equal text still differ.
    return CrashReport{QUuid::createUuid(), reason, details};
}

} // namespace

TEST(CrashReporter, TheEnvironmentHeaderLinesLineUpAndMissingValuesReadQuestionMarks)
{
    const QDateTime date = at("2024-05-01T12:00:00Z");
    // The second call passes the same instant at a +2 hour offset and still expects 12:00:00Z, so
    // the date is written in UTC. Empty version and build both read "?".
    EXPECT_EQ(CrashReporter::environmentHeader(date, QStringLiteral("0.1.0"), QStringLiteral("v0.1-3-gabc"),
                                               QStringLiteral("Debian GNU/Linux 12 (bookworm)")),
              QStringLiteral("Datum:       2024-05-01T12:00:00Z\n"
                             "App-Version: 0.1.0 (Build v0.1-3-gabc)\n"
                             "Linux:       Debian GNU/Linux 12 (bookworm)"));
    EXPECT_EQ(CrashReporter::environmentHeader(date.toOffsetFromUtc(7200), QString(), QString(), QStringLiteral("X")),
              QStringLiteral("Datum:       2024-05-01T12:00:00Z\n"
                             "App-Version: ? (Build ?)\n"
                             "Linux:       X"));
}

TEST(CrashReporter, TheReasonOfAnExceptionIsItsTypeAndText)
{
    // An empty what() reads "Unbekannt". SystemError appends the system's text for its error
    // number. A thrown int, which is no std::exception, gives its type name and "Unbekannt".
    const struct {
        std::exception_ptr exception;
        QString reason;
    } cases[] = {
        {std::make_exception_ptr(std::runtime_error("kaputt")), QStringLiteral("std::runtime_error: kaputt")},
        {std::make_exception_ptr(std::runtime_error("")), QStringLiteral("std::runtime_error: Unbekannt")},
        {std::make_exception_ptr(SystemError(ENOSPC, QStringLiteral("write /x"))),
         QStringLiteral("SystemError: write /x: No space left on device")},
        {std::make_exception_ptr(42), QStringLiteral("int: Unbekannt")},
    };
    for (const auto &[exception, reason] : cases)
        EXPECT_EQ(CrashReporter::exceptionReason(exception), reason);
}

TEST(CrashReporter, TheReportLivesInTheDataFolder)
{
    EXPECT_EQ(CrashReporter::crashReportURL(), AppPaths::dataDirectory() + QStringLiteral("/crash_report.txt"));
}

TEST(CrashReporter, LoadingFindsTheFirstReasonLineAndKeepsTheWholeText)
{
    // Only a line that starts with "Grund: " counts, and the first such line wins. An empty text
    // after it stays empty instead of becoming the fallback. The byte \xf6 is no valid UTF-8, yet
    // the report still loads, and its details equal fromUtf8 of the same bytes.
    const struct {
        const char *name;
        QByteArray content;
        QString reason;
    } cases[] = {
        {"signal report", signalReport, QStringLiteral("SIGSEGV (Speicherzugriffsfehler)")},
        {"first of two", "a\nGrund: erster\nGrund: zweiter\n", QStringLiteral("erster")},
        {"empty reason", "Grund: \n", QString()},
        {"not at a line start", "x Grund: nein\n", QStringLiteral("Unbekannter Absturz")},
        {"no reason line", "  Korvane Crash Report\n\n", QStringLiteral("Unbekannter Absturz")},
        // A frame whose file name is no UTF-8 keeps the report.
        {"stray byte", "Grund: SIGBUS (Bus-Fehler)\n/opt/k\xf6rvane(+0x1)[0x2]\n",
         QStringLiteral("SIGBUS (Bus-Fehler)")},
    };
    for (const auto &[name, content, reason] : cases) {
        SCOPED_TRACE(name);
        writeFile(CrashReporter::crashReportURL(), content);
        // Loading leaves the file in place, which is why the second load below still finds it.
        const std::optional<CrashReport> first = CrashReporter::loadPendingReport();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->reason, reason);
        EXPECT_EQ(first->details, QString::fromUtf8(content));
        // Every load is a report of its own.
        const std::optional<CrashReport> second = CrashReporter::loadPendingReport();
        ASSERT_TRUE(second);
        EXPECT_FALSE(first->id.isNull());
        EXPECT_NE(first->id, second->id);
    }
}

TEST(CrashReporter, NoReportWithoutAFileBlankOrUnreadableAndSuchAFileStays)
{
    const QString path = CrashReporter::crashReportURL();
    EXPECT_FALSE(CrashReporter::loadPendingReport());

    // Text of blanks, tabs and line ends counts as no report, and the file is left where it is.
    writeFile(path, " \n\t\r\n  \n");
    EXPECT_FALSE(CrashReporter::loadPendingReport());
    EXPECT_TRUE(QFile::exists(path));

    writeFile(path, QByteArray());
    EXPECT_FALSE(CrashReporter::loadPendingReport());
    EXPECT_TRUE(QFile::exists(path));

    // Unreadable even for root.
    ASSERT_TRUE(QFile::remove(path));
    // A folder at the report's path cannot be read as a file even by root, unlike a file with its
    // permissions removed.
    ASSERT_TRUE(QDir().mkpath(path));
    EXPECT_FALSE(CrashReporter::loadPendingReport());
    EXPECT_TRUE(QFileInfo(path).isDir());
}

TEST(CrashReporter, ClearingDeletesTheReportAndIgnoresAMissingOne)
{
    const QString path = CrashReporter::crashReportURL();
    writeFile(path, signalReport);
    CrashReporter::clearPendingReport();
    EXPECT_FALSE(QFile::exists(path));
    // Clearing with nothing there must not fail, and afterwards there is nothing to load.
    CrashReporter::clearPendingReport();
    EXPECT_FALSE(CrashReporter::loadPendingReport());
}

TEST(CrashReporter, TheMailCarriesEveryCharacterOfReasonAndReport)
{
    // Both texts hold "+", "&", "=", "%", "#" and "?", each of which would break or change the
    // query if it stayed unencoded.
    const QString reason = QStringLiteral("std::runtime_error: a+b&c=d ü %20 #x?");
    const QString details = QStringLiteral("Zeile 1\nGrund: a+b&c=d ü\n\tEnde + & = ü");
    const QUrl url = CrashReporter::mailURL(reportWith(reason, details), QString());
    ASSERT_TRUE(url.isValid());
    EXPECT_EQ(url.scheme(), QStringLiteral("mailto"));
    EXPECT_TRUE(url.path().isEmpty());
    const QByteArray encoded = url.toEncoded();
    EXPECT_TRUE(encoded.startsWith("mailto:?subject="));
    // Only the two separators stand unencoded; a "+" would reach the mail program as a blank.
    EXPECT_EQ(encoded.count('&'), 1);
    EXPECT_EQ(encoded.count('='), 2);
    EXPECT_FALSE(encoded.contains('+'));
    EXPECT_FALSE(encoded.contains(' '));

    const QMap<QString, QString> fields = mailFields(url);
    EXPECT_EQ(fields.keys(), QStringList({QStringLiteral("body"), QStringLiteral("subject")}));
    // The subject is the reason behind "Korvane – " with an en dash.
    EXPECT_EQ(fields.value(QStringLiteral("subject")), QStringLiteral("Korvane – ") + reason);
    EXPECT_EQ(fields.value(QStringLiteral("body")), details);
    // The way Qt itself reads the query agrees.
    EXPECT_EQ(QUrlQuery(url).queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
              QStringLiteral("Korvane – ") + reason);
    EXPECT_EQ(QUrlQuery(url).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), details);

    // With an address, it becomes the URL's path in front of the query.
    const QUrl addressed = CrashReporter::mailURL(reportWith(reason), QStringLiteral("support@example.org"));
    EXPECT_TRUE(addressed.toEncoded().startsWith("mailto:support@example.org?subject="));
    EXPECT_EQ(addressed.path(), QStringLiteral("support@example.org"));
}

TEST(CrashReporter, TheMailBodyStopsAfter8000CharactersTheSubjectDoesNot)
{
    // "é" as e and a combining accent: two code units, one character; the cut never parts them.
    const QString character = QStringLiteral("e\u0301");
    QString details;
    for (int i = 0; i < 8001; ++i)
        details += character;
    const QString reason(9000, QLatin1Char('r'));
    const QMap<QString, QString> fields = mailFields(CrashReporter::mailURL(reportWith(reason, details), QString()));
    EXPECT_EQ(fields.value(QStringLiteral("body")), details.left(2 * 8000));
    EXPECT_EQ(fields.value(QStringLiteral("subject")), QStringLiteral("Korvane – ") + reason);

    // Details under the limit pass through unchanged.
    const QString shortDetails = QStringLiteral("kurz");
    EXPECT_EQ(
        mailFields(CrashReporter::mailURL(reportWith(reason, shortDetails), QString())).value(QStringLiteral("body")),
        shortDetails);
}

TEST(CrashReportSheet, ShowsReasonAndReportAsPlainText)
{
    // The reason holds markup. As plain text the label shows the tags literally instead of
    // rendering bold text.
    const CrashReport report = reportWith(QStringLiteral("<b>SIGSEGV</b> & mehr"), QString::fromUtf8(signalReport));
    CrashReportSheet sheet(report, {});
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    EXPECT_EQ(sheet.width(), 520);
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet.titleLabel()->text(), QStringLiteral("Absturzbericht"));
    EXPECT_EQ(sheet.messageLabel()->text(),
              QStringLiteral("Korvane wurde unerwartet beendet. Möchtest du den Bericht an den Entwickler senden?"));
    EXPECT_EQ(sheet.reasonLabel()->text(), report.reason);
    EXPECT_EQ(sheet.reasonLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(sheet.reasonLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(sheet.detailsView()->toPlainText(), report.details);
    EXPECT_TRUE(sheet.detailsView()->isReadOnly());
    EXPECT_EQ(sheet.detailsView()->height(), 220);
    EXPECT_EQ(sheet.detailsView()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    QStringList groups;
    for (const QGroupBox *group : sheet.findChildren<QGroupBox *>())
        groups.append(group->title());
    EXPECT_EQ(groups, QStringList({QStringLiteral("Absturzgrund"), QStringLiteral("Protokoll")}));
    EXPECT_EQ(sheet.discardButton()->text(), QStringLiteral("Verwerfen"));
    EXPECT_EQ(sheet.sendButton()->text(), QStringLiteral("Bericht senden"));
    EXPECT_TRUE(sheet.sendButton()->isDefault());
    EXPECT_FALSE(sheet.discardButton()->isDefault());
    // "Verwerfen" stands to the left of the default "Bericht senden".
    EXPECT_LT(sheet.discardButton()->x(), sheet.sendButton()->x());
}

TEST(CrashReportSheet, EscapeAndVerwerfenDismissWithoutMail)
{
    // Each pass uses a fresh catcher and sheet. The sheet is made with new and never deleted by
    // the test: QPointer turns null once the sheet destroys itself after closing.
    for (const bool byKey : {true, false}) {
        SCOPED_TRACE(byKey ? "Escape" : "Verwerfen");
        MailCatcher mail;
        int dismissed = 0;
        QPointer<CrashReportSheet> sheet = new CrashReportSheet(reportWith(QStringLiteral("x")), [&] { ++dismissed; });
        sheet->open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        if (byKey)
            QTest::keyClick(keyTarget(sheet), Qt::Key_Escape);
        else
            sheet->discardButton()->click();
        // The callback runs exactly once, whether the sheet was closed by key or by button.
        EXPECT_EQ(dismissed, 1);
        EXPECT_TRUE(waitUntil([&] { return sheet.isNull(); }));
        EXPECT_TRUE(mail.opened.isEmpty());
    }
}

TEST(CrashReportSheet, ReturnAndBerichtSendenOpenTheMailThenDismiss)
{
    for (const bool byKey : {true, false}) {
        SCOPED_TRACE(byKey ? "Return" : "Bericht senden");
        MailCatcher mail;
        int dismissed = 0;
        const CrashReport report = reportWith(QStringLiteral("SIGABRT (Programmabbruch)"));
        // The check inside the callback proves the mail was opened before the sheet is dismissed.
        QPointer<CrashReportSheet> sheet = new CrashReportSheet(report, [&] {
            // The mail is opened first.
            EXPECT_EQ(mail.opened.size(), 1);
            ++dismissed;
        });
        sheet->open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        if (byKey)
            QTest::keyClick(keyTarget(sheet), Qt::Key_Return);
        else
            sheet->sendButton()->click();
        EXPECT_EQ(dismissed, 1);
        ASSERT_EQ(mail.opened.size(), 1);
        // The URL matches mailURL called without an address.
        EXPECT_EQ(mail.opened.first(), CrashReporter::mailURL(report));
        EXPECT_TRUE(waitUntil([&] { return sheet.isNull(); }));
    }
}

TEST(CrashReportOffer, TheReportOfThePreviousRunIsDeletedThenOfferedOnceOverTheWindow)
{
    const QString path = CrashReporter::crashReportURL();
    // The report is written before the app exists, as a crash of the previous run would leave it.
    writeFile(path, signalReport);
    ProfileFixture profiles;
    {
        // Building the app neither offers nor deletes the report.
        KorvaneApp app(profiles.makeList());
        // Nothing is offered before the window shows.
        EXPECT_FALSE(app.crashReportSheet());
        EXPECT_TRUE(QFile::exists(path));

        // The file is gone as soon as the window shows, before the user decides. The report lives
        // on only as pendingCrashReport, shown in a sheet parented to the main window.
        app.showMainWindow();
        EXPECT_FALSE(QFile::exists(path));
        ASSERT_TRUE(app.pendingCrashReport());
        EXPECT_EQ(app.pendingCrashReport()->reason, QStringLiteral("SIGSEGV (Speicherzugriffsfehler)"));
        CrashReportSheet *sheet = app.crashReportSheet();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->parentWidget(), app.mainWindow());
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
        EXPECT_EQ(sheet->report().details, QString::fromUtf8(signalReport));

        // Discarding clears the pending report at once; the sheet itself disappears later through
        // the event loop.
        sheet->discardButton()->click();
        EXPECT_FALSE(app.pendingCrashReport());
        EXPECT_TRUE(waitUntil([&] { return !app.crashReportSheet(); }));
        EXPECT_FALSE(QFile::exists(path));
    }
    // The next start finds nothing.
    KorvaneApp again(profiles.makeList());
    again.showMainWindow();
    EXPECT_FALSE(again.crashReportSheet());
    EXPECT_FALSE(again.pendingCrashReport());
}

TEST(CrashReportOffer, ABlankReportIsNeitherOfferedNorDeleted)
{
    const QString path = CrashReporter::crashReportURL();
    // Blank text counts as no report, so the app shows no sheet and leaves the file in place.
    writeFile(path, "\n\n   \n");
    ProfileFixture profiles;
    KorvaneApp app(profiles.makeList());
    app.showMainWindow();
    EXPECT_FALSE(app.crashReportSheet());
    EXPECT_FALSE(app.pendingCrashReport());
    EXPECT_TRUE(QFile::exists(path));
}

#include "CrashReporterTest.moc"
