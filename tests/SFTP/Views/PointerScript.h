#pragma once

// Real pointer input on the launcher's X server, for the drag tests: xdotool commands run one after another without
// blocking the event loop that a drag runs in.
#include "support/WaitUntil.h"

#include <QEvent>
#include <QObject>
#include <QPoint>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <functional>

namespace FilePaneTest {

// Runs xdotool commands one after another without blocking the event loop, which the drag's own loop needs:
// every step starts when the previous one has finished and its condition holds.
class PointerScript : public QObject {
public:
    struct Step {
        QStringList xdotool;                               // the command, or empty for a pure wait
        std::function<bool()> until = [] { return true; }; // checked after the command, again after each retry
        QStringList retry;                                 // run again while `until` does not hold yet
    };

    explicit PointerScript(QList<Step> steps)
        : m_steps(std::move(steps))
    {
        m_poll.setSingleShot(true);
        connect(&m_poll, &QTimer::timeout, this, [this] { check(); });
    }

    void start() { next(); }
    bool finished() const { return m_finished; }
    QString failure() const { return m_failure; }

private:
    void next()
    {
        if (m_index >= m_steps.size()) {
            m_finished = true;
            return;
        }
        run(m_steps.at(m_index).xdotool);
    }
    void run(const QStringList &arguments)
    {
        if (arguments.isEmpty()) {
            check();
            return;
        }
        auto *process = new QProcess(this);
        connect(process, &QProcess::finished, this, [this, process](int code) {
            process->deleteLater();
            if (code != 0) {
                m_failure = QStringLiteral("xdotool failed: ") + process->arguments().join(QLatin1Char(' '));
                return;
            }
            check();
        });
        process->start(QStringLiteral("xdotool"), arguments);
    }
    void check()
    {
        const Step &step = m_steps.at(m_index);
        if (step.until()) {
            ++m_index;
            next();
            return;
        }
        if (!step.retry.isEmpty()) {
            m_retryOdd = !m_retryOdd;
            run(m_retryOdd ? step.retry : step.xdotool);
            return;
        }
        m_poll.start(20);
    }

    QList<Step> m_steps;
    qsizetype m_index = 0;
    bool m_finished = false;
    bool m_retryOdd = false;
    QString m_failure;
    QTimer m_poll;
};

class PressWatch : public QObject {
public:
    bool pressed = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            pressed = true;
        return false;
    }
};

inline QStringList moveTo(const QPoint &point)
{
    return {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(point.x()),
            QString::number(point.y())};
}

} // namespace FilePaneTest
