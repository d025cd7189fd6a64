// Another program for the drag tests: a window at the given place that accepts any drag and reports on standard
// output what reached it.
//   drop-receiver X Y
// Lines: "ready X Y WIDTH HEIGHT" once the window is shown, "over N" for each position of a drag over it, and
// "drop JSON" with the formats, their data (base64), the offered actions and the action taken.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdio>

namespace {

void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Receiver : public QWidget {
public:
    Receiver() { setAcceptDrops(true); }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override { event->acceptProposedAction(); }
    void dragMoveEvent(QDragMoveEvent *event) override
    {
        event->acceptProposedAction();
        say("over " + QByteArray::number(++m_positions));
    }
    void dropEvent(QDropEvent *event) override
    {
        QJsonObject report;
        QJsonArray formats;
        QJsonObject data;
        for (const QString &format : event->mimeData()->formats()) {
            formats.append(format);
            data.insert(format, QString::fromLatin1(event->mimeData()->data(format).toBase64()));
        }
        report.insert(QStringLiteral("formats"), formats);
        report.insert(QStringLiteral("data"), data);
        report.insert(QStringLiteral("possibleActions"), int(event->possibleActions()));
        report.insert(QStringLiteral("proposedAction"), int(event->proposedAction()));
        event->acceptProposedAction();
        report.insert(QStringLiteral("dropAction"), int(event->dropAction()));
        say("drop " + QJsonDocument(report).toJson(QJsonDocument::Compact));
    }

private:
    int m_positions = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 3)
        return 2;
    Receiver receiver;
    receiver.setWindowTitle(QStringLiteral("drop-receiver"));
    receiver.setGeometry(arguments.at(1).toInt(), arguments.at(2).toInt(), 300, 300);
    receiver.show();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &receiver, [&] {
        if (!receiver.windowHandle() || !receiver.windowHandle()->isExposed())
            return;
        poll.stop();
        const QPoint origin = receiver.mapToGlobal(QPoint(0, 0));
        say("ready " + QByteArray::number(origin.x()) + ' ' + QByteArray::number(origin.y()) + ' ' +
            QByteArray::number(receiver.width()) + ' ' + QByteArray::number(receiver.height()));
    });
    poll.start(10);
    return application.exec();
}
