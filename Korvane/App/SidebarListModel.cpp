/*
 * Keeps a snapshot of the profile list's filtered profiles, each with its precomputed last-used
 * caption, and rebuilds it with a full model reset whenever the list or the search text changes.
 * The clock is read once per rebuild or refresh, so all rows are relative to one moment.
 * refreshLastUsed only rewrites captions and signals each changed row, leaving rows and selection
 * in place.
 */
#include "Korvane/App/SidebarListModel.h"

#include "Korvane/App/ProfileRow.h"
#include "Korvane/Profiles/ProfileListViewModel.h"

SidebarListModel::SidebarListModel(ProfileListViewModel *profileList, Clock clock, QObject *parent)
    : QAbstractListModel(parent)
    , m_profileList(profileList)
    , m_clock(std::move(clock))
{
    connect(m_profileList, &ProfileListViewModel::profilesChanged, this, &SidebarListModel::rebuild);
    connect(m_profileList, &ProfileListViewModel::searchTextChanged, this, &SidebarListModel::rebuild);
    // Fills the rows at once, so a view attached right after construction already sees data.
    rebuild();
}

int SidebarListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invalid root index has children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SidebarListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case ProfileIDRole:
        return row.profile.id;
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case NameRole:
        return row.profile.name;
    case SummaryRole:
        return row.profile.connectionSummary();
    case LastUsedRole:
        return row.lastUsed;
    default:
        return {};
    }
}

int SidebarListModel::rowOf(const QUuid &profileID) const
{
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows.at(row).profile.id == profileID)
            return row;
    }
    return -1;
}

void SidebarListModel::rebuild()
{
    beginResetModel();
    m_rows.clear();
    const QDateTime now = m_clock();
    // Captions are worked out here rather than in data(), so data() stays a plain lookup that
    // never reads the clock.
    for (const SSHProfile &profile : m_profileList->filteredProfiles()) {
        const QString lastUsed =
            profile.lastConnectedAt ? ProfileRow::lastUsedText(*profile.lastConnectedAt, now) : QString();
        m_rows.append({profile, lastUsed});
    }
    endResetModel();
}

void SidebarListModel::refreshLastUsed()
{
    const QDateTime now = m_clock();
    for (int row = 0; row < m_rows.size(); ++row) {
        Row &shown = m_rows[row];
        if (!shown.profile.lastConnectedAt)
            continue;
        QString lastUsed = ProfileRow::lastUsedText(*shown.profile.lastConnectedAt, now);
        // An unchanged caption emits nothing, so a refresh every second touches only the rows
        // whose text actually rolled over.
        if (lastUsed == shown.lastUsed)
            continue;
        shown.lastUsed = std::move(lastUsed);
        Q_EMIT dataChanged(index(row), index(row), {LastUsedRole});
    }
}
