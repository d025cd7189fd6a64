#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Characters with combining marks (a base character and its marks share one cell). A cell stores an index into this
// table; equal sequences share one entry, so the table grows only with the number of distinct sequences.
class TerminalClusterTable {
public:
    static constexpr uint32_t noIndex = UINT32_MAX;

    // The index of `chars`, added when new; noIndex once the table is full.
    uint32_t intern(std::u32string_view chars);
    std::u32string_view chars(uint32_t index) const;
    size_t size() const { return m_clusters.size(); }

private:
    static constexpr size_t maximumSize = 1 << 20;

    std::vector<std::u32string> m_clusters;
    std::unordered_map<std::u32string, uint32_t> m_indexes;
};
