/*
 * Runs the drag-source program as a child process and turns the lines it prints into state that
 * the test polls. The constructor hooks the output before starting, so no line is missed.
 * waitUntilReady must succeed before center() means anything. pressed() and finished() change only
 * while the event loop runs readLines. The destructor kills the program and waits up to five
 * seconds for it.
 */
#pragma once

// The file manager stand-in of the drag tests (drag-source), run as another program.
#include "support/WaitUntil.h"

#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QStringList>
#include <optional>

namespace FilePaneTest {

// The file manager stand-in, with what it said.
class DragSource {
public:
    // moveOnly puts "--move-only" first, ahead of X and Y, because drag-source drops that word
    // before it reads its position.
    enum class Offer { copyAndMove, moveOnly };

    DragSource(const QPoint &at, const QStringList &paths, Offer offer = Offer::copyAndMove)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments;
        if (offer == Offer::moveOnly)
            arguments << QStringLiteral("--move-only");
        arguments << QString::number(at.x()) << QString::number(at.y());
        m_process.start(QStringLiteral(KORVANE_DRAG_SOURCE), arguments + paths);
    }
    ~DragSource()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    bool waitUntilReady()
    {
        return waitUntil([this] { return m_area.isValid(); }, 60000);
    }
    QPoint center() const { return m_area.center(); }
    bool pressed() const { return m_pressed; }
    const std::optional<int> &finished() const { return m_finished; }

private:
    void readLines()
    {
        while (m_process.canReadLine()) {
            const QList<QByteArray> words = m_process.readLine().trimmed().split(' ');
            // A "ready" line must have exactly five words, or it is ignored. For example, "ready
            // 800 100 200 200" gives QRect(800, 100, 200, 200), whose center is (899, 199).
            if (words.value(0) == "ready" && words.size() == 5)
                m_area = QRect(words.at(1).toInt(), words.at(2).toInt(), words.at(3).toInt(), words.at(4).toInt());
            else if (words.value(0) == "pressed")
                m_pressed = true;
            else if (words.value(0) == "finished")
                m_finished = words.value(1).toInt();
        }
    }

    QProcess m_process;
    QRect m_area;
    bool m_pressed = false;
    std::optional<int> m_finished;
};

} // namespace FilePaneTest
