/*
 * Interns combining-character sequences: m_indexes maps each distinct sequence to its position in
 * m_clusters, which only grows, so an index stays valid.
 */
#include "Korvane/Platform/TerminalEmulator/TerminalClusterTable.h"

uint32_t TerminalClusterTable::intern(std::u32string_view chars)
{
    std::u32string key(chars);
    if (const auto found = m_indexes.find(key); found != m_indexes.end())
        return found->second;
    if (m_clusters.size() >= maximumSize)
        return noIndex;
    const auto index = static_cast<uint32_t>(m_clusters.size());
    m_clusters.push_back(key);
    m_indexes.emplace(std::move(key), index);
    return index;
}

std::u32string_view TerminalClusterTable::chars(uint32_t index) const
{
    // Any index not handed out, noIndex included, yields an empty view.
    if (index >= m_clusters.size())
        return {};
    return m_clusters[index];
}
