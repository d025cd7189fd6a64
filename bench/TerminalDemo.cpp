// Opens a terminal view running a command and, with --grab, saves a picture of it after a while and quits.
//   terminal-demo [--size COLUMNSxROWS] [--grab FILE.png] [--after MILLISECONDS] [--keys TEXT] -- COMMAND ARGS...
#include "Korvane/Platform/TerminalEmulatorView/TerminalEmulatorView.h"
#include "Korvane/Terminal/TerminalSessionLook.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    QString grabFile;
    int after = 2000;
    int columns = 100;
    int rows = 30;
    QString keys;
    // Options come in pairs until "--", each taking the next argument as its value, so an
    // unrecognised option still swallows one argument.
    while (!arguments.isEmpty() && arguments.first() != QStringLiteral("--")) {
        const QString option = arguments.takeFirst();
        const QString value = arguments.isEmpty() ? QString() : arguments.takeFirst();
        if (option == QStringLiteral("--grab"))
            grabFile = value;
        else if (option == QStringLiteral("--after"))
            after = value.toInt();
        else if (option == QStringLiteral("--keys"))
            keys = value;
        else if (option == QStringLiteral("--size")) {
            // "120x40" gives 120 columns and 40 rows; a value without 'x' keeps its number as the
            // columns and gives 0 rows.
            columns = value.section(QLatin1Char('x'), 0, 0).toInt();
            rows = value.section(QLatin1Char('x'), 1, 1).toInt();
        }
    }
    // Needs the "--" and at least a command after it.
    if (arguments.size() < 2) {
        std::fprintf(stderr,
                     "usage: terminal-demo [--size CxR] [--grab FILE] [--after MS] [--keys TEXT] -- COMMAND...\n");
        return 2;
    }
    arguments.removeFirst();

    TerminalEmulatorView view;
    TerminalSessionLook::applyTo(view);
    view.resize(columns * view.cellSize().width() + 8, rows * view.cellSize().height() + 8);
    view.show();
    view.setFocus();
    QObject::connect(&view, &TerminalEmulatorView::titleChanged, &view, &QWidget::setWindowTitle);
    const QString program = arguments.takeFirst();
    // The child starts 100 ms after the view is shown, and the lambda reads `program` and
    // `arguments` from main's frame, which lasts until exec returns.
    QTimer::singleShot(100, &view, [&] { view.startProcess(program, arguments, std::nullopt, program); });
    if (!keys.isEmpty()) {
        // Keys are sent at half the delay, after the child has started; the two-character
        // sequences \r and \e in the text become a carriage return and an escape.
        QTimer::singleShot(after / 2, &view, [&] {
            QString text = keys;
            text.replace(QStringLiteral("\\r"), QStringLiteral("\r"));
            text.replace(QStringLiteral("\\e"), QStringLiteral("\x1b"));
            view.send(text.toUtf8());
        });
    }
    if (!grabFile.isEmpty()) {
        // Without --grab nothing quits the application here, so it runs until the window is
        // closed; the picture's format follows the file's suffix.
        QTimer::singleShot(after, &view, [&] {
            view.grab().save(grabFile);
            application.quit();
        });
    }
    return application.exec();
}
