#include "Korvane/SFTP/Engine/IncrementalDisplayOrder.h"

#include "Korvane/SFTP/Engine/FileNameOrder.h"

#include <algorithm>

void IncrementalDisplayOrder::add(bool isDirectory, const QString &name)
{
    m_keys.push_back(localizedStandardSortKey(name));
    m_directories.push_back(isDirectory ? 1 : 0);
    m_order.push_back(qsizetype(m_order.size()));
    if (m_order.size() - m_sortedEnd == runLength)
        closeRun();
}

std::vector<qsizetype> IncrementalDisplayOrder::finish()
{
    if (m_order.size() > m_sortedEnd)
        closeRun();
    while (m_runs.size() > 1)
        mergeLastTwoRuns();
    std::vector<qsizetype> order = std::move(m_order);
    *this = IncrementalDisplayOrder();
    return order;
}

bool IncrementalDisplayOrder::before(qsizetype a, qsizetype b) const
{
    if (m_directories[size_t(a)] != m_directories[size_t(b)])
        return m_directories[size_t(a)] > m_directories[size_t(b)];
    return m_keys[size_t(a)].compare(m_keys[size_t(b)]) < 0;
}

size_t IncrementalDisplayOrder::runSize(size_t run) const
{
    const size_t end = run + 1 < m_runs.size() ? m_runs[run + 1] : m_sortedEnd;
    return end - m_runs[run];
}

void IncrementalDisplayOrder::closeRun()
{
    const auto less = [this](qsizetype a, qsizetype b) { return before(a, b); };
    std::stable_sort(m_order.begin() + qsizetype(m_sortedEnd), m_order.end(), less);
    m_runs.push_back(m_sortedEnd);
    m_sortedEnd = m_order.size();
    // Runs double in size as they merge, so each entry takes part in about log2(count / runLength) merges.
    while (m_runs.size() > 1 && runSize(m_runs.size() - 2) <= runSize(m_runs.size() - 1))
        mergeLastTwoRuns();
}

void IncrementalDisplayOrder::mergeLastTwoRuns()
{
    const size_t begin = m_runs[m_runs.size() - 2];
    const size_t middle = m_runs.back();
    const size_t end = m_sortedEnd;
    m_runs.pop_back();
    // Already in order, as a listing that arrives sorted is.
    if (!before(m_order[middle], m_order[middle - 1]))
        return;
    // The earlier run goes aside; the merge writes over its place and never catches up with the later run's
    // entries still to be read. On a tie the earlier run's entry comes first, which keeps the incoming order.
    m_mergeBuffer.assign(m_order.begin() + qsizetype(begin), m_order.begin() + qsizetype(middle));
    size_t left = 0;
    size_t right = middle;
    size_t out = begin;
    while (left < m_mergeBuffer.size() && right < end) {
        if (before(m_order[right], m_mergeBuffer[left]))
            m_order[out++] = m_order[right++];
        else
            m_order[out++] = m_mergeBuffer[left++];
    }
    while (left < m_mergeBuffer.size())
        m_order[out++] = m_mergeBuffer[left++];
}
