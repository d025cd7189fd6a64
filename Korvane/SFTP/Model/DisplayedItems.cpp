/*
 * Builds a pane's shown entries in one of two forms: the whole listing, or positions into it. It
 * copies them out as a list of their own and compares them entry by entry. A shortcut applies when
 * both values share one listing's storage.
 */
#include "Korvane/SFTP/Model/DisplayedItems.h"

#include <algorithm>

DisplayedItems::DisplayedItems(QList<FileItem> items)
    : m_listing(std::move(items))
{}

DisplayedItems DisplayedItems::atPositions(QList<FileItem> listing, QList<quint32> positions)
{
    DisplayedItems made;
    made.m_listing = std::move(listing);
    made.m_positions = std::move(positions);
    made.m_all = false;
    return made;
}

QList<FileItem> DisplayedItems::toList() const
{
    if (m_all)
        return m_listing;
    QList<FileItem> list;
    list.reserve(size());
    // With positions {4, 0}, the list holds the listing's entry 4 and then entry 0. Every position
    // must lie below the listing's size.
    for (const quint32 position : m_positions)
        list.append(m_listing.at(position));
    return list;
}

bool operator==(const DisplayedItems &a, const DisplayedItems &b)
{
    if (a.size() != b.size())
        return false;
    // The same listing shown at the same positions needs no look at the entries.
    if (a.m_listing.constData() == b.m_listing.constData() && a.m_listing.size() == b.m_listing.size() &&
        a.m_all == b.m_all && (a.m_all || a.m_positions == b.m_positions))
        return true;
    // Otherwise entries are compared one by one through at(), so the same entries shown from
    // different listings still compare equal.
    return std::equal(a.begin(), a.end(), b.begin());
}

bool operator==(const DisplayedItems &a, const QList<FileItem> &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}
