#pragma once

#include "Korvane/Profiles/SSHProfile.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <functional>

class ProfileListViewModel;

// The sidebar's rows: the profile list's filtered profiles in stored order, rebuilt whenever the list or the
// search text changes. The captions that say when a profile was last used are refreshed on demand.
class SidebarListModel : public QAbstractListModel {
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    enum Role {
        ProfileIDRole = Qt::UserRole + 1,
        NameRole,
        SummaryRole,
        // "Zuletzt: …", empty for a profile that was never connected.
        LastUsedRole,
    };

    SidebarListModel(ProfileListViewModel *profileList, Clock clock, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    const SSHProfile &profileAt(int row) const { return m_rows.at(row).profile; }
    // The row of the profile, or -1 when the filter hides it.
    int rowOf(const QUuid &profileID) const;
    // Works out the "Zuletzt: …" captions again for the clock's moment; rows whose caption changed report a data
    // change (the rows and the selection stay).
    void refreshLastUsed();

private:
    struct Row {
        SSHProfile profile;
        QString lastUsed;
    };

    void rebuild();

    ProfileListViewModel *m_profileList;
    Clock m_clock;
    QList<Row> m_rows;
};
