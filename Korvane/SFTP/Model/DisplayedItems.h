#pragma once

#include "Korvane/Profiles/FileItem.h"

#include <QList>
#include <compare>
#include <cstddef>
#include <iterator>

// The entries that a pane shows, in the order it shows them: positions in the pane's listing, which it shares. A
// listing may hold a hundred thousand entries; a copy of each shown one would cost a hundred bytes an entry beside the
// listing, a position costs four. A value like a list: copies are cheap, and neither the listing nor the positions
// change while a copy holds them.
class DisplayedItems {
public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = FileItem;
        using difference_type = qsizetype;
        using pointer = const FileItem *;
        using reference = const FileItem &;

        const_iterator() = default;
        const_iterator(const DisplayedItems *items, qsizetype index)
            : m_items(items)
            , m_index(index)
        {}

        reference operator*() const { return m_items->at(m_index); }
        pointer operator->() const { return &m_items->at(m_index); }
        reference operator[](difference_type offset) const { return m_items->at(m_index + offset); }
        const_iterator &operator++() { return ++m_index, *this; }
        const_iterator operator++(int) { return {m_items, m_index++}; }
        const_iterator &operator--() { return --m_index, *this; }
        const_iterator operator--(int) { return {m_items, m_index--}; }
        const_iterator &operator+=(difference_type offset) { return m_index += offset, *this; }
        const_iterator &operator-=(difference_type offset) { return m_index -= offset, *this; }
        friend const_iterator operator+(const_iterator it, difference_type offset) { return it += offset; }
        friend const_iterator operator+(difference_type offset, const_iterator it) { return it += offset; }
        friend const_iterator operator-(const_iterator it, difference_type offset) { return it -= offset; }
        friend difference_type operator-(const const_iterator &a, const const_iterator &b)
        {
            return a.m_index - b.m_index;
        }
        friend bool operator==(const const_iterator &a, const const_iterator &b) { return a.m_index == b.m_index; }
        friend std::strong_ordering operator<=>(const const_iterator &a, const const_iterator &b)
        {
            return a.m_index <=> b.m_index;
        }

    private:
        const DisplayedItems *m_items = nullptr;
        qsizetype m_index = 0;
    };
    using iterator = const_iterator;
    using value_type = FileItem;
    using size_type = qsizetype;

    DisplayedItems() = default;
    // Every entry of `items`, in its order.
    explicit DisplayedItems(QList<FileItem> items);
    // The entries of `listing` at `positions`, in their order.
    static DisplayedItems atPositions(QList<FileItem> listing, QList<quint32> positions);

    qsizetype size() const { return m_all ? m_listing.size() : m_positions.size(); }
    bool isEmpty() const { return size() == 0; }
    const FileItem &at(qsizetype index) const
    {
        return m_all ? m_listing.at(index) : m_listing.at(m_positions.at(index));
    }
    const FileItem &operator[](qsizetype index) const { return at(index); }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    // The shown entries as a list of their own.
    QList<FileItem> toList() const;

    // The same entries in the same order.
    friend bool operator==(const DisplayedItems &a, const DisplayedItems &b);
    friend bool operator==(const DisplayedItems &a, const QList<FileItem> &b);

private:
    QList<FileItem> m_listing;
    QList<quint32> m_positions;
    // m_positions is unused: every entry of the listing is shown.
    bool m_all = true;
};
