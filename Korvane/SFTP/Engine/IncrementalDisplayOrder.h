#pragma once

#include <QCollatorSortKey>
#include <QString>
#include <vector>

// The default display order of a listing (directories first, then by name, equal entries in their incoming order),
// made while the listing arrives: each name is collated as it comes in, and the entries are sorted in short runs
// that are merged as soon as two of a size are there. A remote listing comes in batches, with waits for the server
// between them; this way the collation and most of the sorting happen in those waits, and once the last entry is in
// only a few merges are left. Gives the order that displayOrder() gives for the same entries.
class IncrementalDisplayOrder {
public:
    void add(bool isDirectory, const QString &name);
    qsizetype count() const { return qsizetype(m_order.size()); }
    // The positions 0 to count() - 1 in display order. Leaves the order empty.
    std::vector<qsizetype> finish();

private:
    // Entries sorted at a time before they are merged with the runs before them.
    static constexpr size_t runLength = 512;

    bool before(qsizetype a, qsizetype b) const;
    void closeRun();
    void mergeLastTwoRuns();
    size_t runSize(size_t run) const;

    std::vector<QCollatorSortKey> m_keys;
    std::vector<char> m_directories;
    // Positions in the order they arrived, then sorted run by run: m_runs holds where each sorted run begins, and
    // the entries from m_sortedEnd on are not sorted yet.
    std::vector<qsizetype> m_order;
    std::vector<size_t> m_runs;
    size_t m_sortedEnd = 0;
    std::vector<qsizetype> m_mergeBuffer;
};
