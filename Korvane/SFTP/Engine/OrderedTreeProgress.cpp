/*
 * Hands file progress on in file order. Values of the current file go straight to the report, and
 * those of later files are buffered in m_waiting. finish() advances m_current and replays the
 * buffered files in order until it reaches one that has not finished.
 */
#include "Korvane/SFTP/Engine/OrderedTreeProgress.h"

#include <utility>

OrderedTreeProgress::OrderedTreeProgress(int count, DirectoryProgress report)
    : m_count(count)
    , m_report(std::move(report))
{}

void OrderedTreeProgress::report(int index, const QString &relativePath, double fraction)
{
    if (index == m_current) {
        if (m_report)
            m_report({relativePath, index, m_count, fraction});
        return;
    }
    // Values of a file that is already past are dropped.
    if (index < m_current)
        return;
    Waiting &waiting = m_waiting[index];
    waiting.relativePath = relativePath;
    waiting.values.push_back(fraction);
}

void OrderedTreeProgress::finish(int index)
{
    if (index != m_current) {
        // The finish of a later file is noted, so the replay can step over that file; the finish
        // of an earlier one is ignored.
        if (index > m_current)
            m_waiting[index].finished = true;
        return;
    }
    ++m_current;
    // With 2 and 3 buffered and finished and 4 buffered but unfinished, finish(1) replays 2, 3 and
    // 4 and leaves 4 current.
    for (auto next = m_waiting.find(m_current); next != m_waiting.end(); next = m_waiting.find(m_current)) {
        // Moved out before erase, which invalidates `next`.
        const Waiting waiting = std::move(next->second);
        m_waiting.erase(next);
        if (m_report) {
            for (const double value : waiting.values)
                m_report({waiting.relativePath, m_current, m_count, value});
        }
        if (!waiting.finished)
            return;
        ++m_current;
    }
}
