// Another program for the drag tests, acting as a file manager: a window at the given place; a press and a move in
// it start a drag of the given files (a "text/uri-list") that offers Copy and Move, and proposes Move while Shift
// is held; with --move-only it offers Move alone. As a file manager does, it deletes its originals when the drop
// answers Move.
//   drag-source [--move-only] X Y PATH...
// Lines on standard output: "ready X Y WIDTH HEIGHT" once the window is shown, "pressed" on the press, and
// "finished ACTION" (the action the drop answered with, as a number) when the drag has ended.
#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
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

class Source : public QWidget {
public:
    Source(QStringList paths, bool moveOnly)
        : m_paths(std::move(paths))
        , m_moveOnly(moveOnly)
    {}

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        m_press = event->position().toPoint();
        m_pressed = true;
        say("pressed");
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!m_pressed || (event->position().toPoint() - m_press).manhattanLength() < 8)
            return;
        m_pressed = false;
        QList<QUrl> urls;
        for (const QString &path : m_paths)
            urls << QUrl::fromLocalFile(path);
        auto *data = new QMimeData;
        data->setUrls(urls);
        auto *drag = new QDrag(this);
        drag->setMimeData(data);
        const bool move = m_moveOnly || (event->modifiers() & Qt::ShiftModifier);
        const Qt::DropActions offered = m_moveOnly ? Qt::DropActions(Qt::MoveAction) : Qt::CopyAction | Qt::MoveAction;
        const Qt::DropAction action = drag->exec(offered, move ? Qt::MoveAction : Qt::CopyAction);
        if (action == Qt::MoveAction) {
            for (const QString &path : m_paths) {
                QFileInfo info(path);
                if (info.isDir())
                    QDir(path).removeRecursively();
                else
                    QFile::remove(path);
            }
        }
        say("finished " + QByteArray::number(int(action)));
    }
    void mouseReleaseEvent(QMouseEvent *) override { m_pressed = false; }

private:
    QStringList m_paths;
    bool m_moveOnly = false;
    QPoint m_press;
    bool m_pressed = false;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QStringList arguments = application.arguments();
    const bool moveOnly = arguments.value(1) == QStringLiteral("--move-only");
    if (moveOnly)
        arguments.removeAt(1);
    if (arguments.size() < 4)
        return 2;
    Source source(arguments.mid(3), moveOnly);
    source.setWindowTitle(QStringLiteral("drag-source"));
    source.setGeometry(arguments.at(1).toInt(), arguments.at(2).toInt(), 200, 200);
    source.show();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &source, [&] {
        if (!source.windowHandle() || !source.windowHandle()->isExposed())
            return;
        poll.stop();
        const QPoint origin = source.mapToGlobal(QPoint(0, 0));
        say("ready " + QByteArray::number(origin.x()) + ' ' + QByteArray::number(origin.y()) + ' ' +
            QByteArray::number(source.width()) + ' ' + QByteArray::number(source.height()));
    });
    poll.start(10);
    return application.exec();
}
