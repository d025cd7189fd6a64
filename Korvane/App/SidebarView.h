#pragma once

#include "Korvane/Profiles/SSHProfile.h"

#include <QDateTime>
#include <QWidget>
#include <functional>

class ProfileListViewModel;
class QLineEdit;
class QListView;
class QMenu;
class QTimer;
class QToolButton;
class SidebarListModel;

// The left column of the main window: search field, the profile list and the buttons to add, duplicate and
// delete profiles. It keeps no state of its own: the list, the search text and the selection are the profile
// list's, and every action is a call on it. A search never changes the selection, so a selected profile that
// the filter hides stays selected (and stays shown in the detail column).
class SidebarView : public QWidget {
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    static constexpr int minimumColumnWidth = 240;
    static constexpr int idealColumnWidth = 280;
    // How often the "Zuletzt: …" captions are worked out again while the sidebar is shown: the finest of them
    // counts seconds.
    static constexpr int lastUsedRefreshMilliseconds = 1000;

    // `clock` gives the moment that the "Zuletzt: …" captions are relative to.
    explicit SidebarView(ProfileListViewModel *profileList, Clock clock = {}, QWidget *parent = nullptr);

    // The row's menu: "Duplizieren" and "Löschen" for that row's profile. The caller owns the menu.
    QMenu *contextMenu(const SSHProfile &profile);
    void duplicateProfile(const SSHProfile &profile);
    void deleteProfile(const SSHProfile &profile);
    void deleteSelectedProfile();

    QLineEdit *searchField() const { return m_searchField; }
    QListView *listView() const { return m_list; }
    SidebarListModel *listModel() const { return m_model; }
    QToolButton *newProfileButton() const { return m_newButton; }
    QToolButton *duplicateButton() const { return m_duplicateButton; }
    QToolButton *deleteButton() const { return m_deleteButton; }
    // Refreshes the captions while the sidebar is shown; stopped while it is hidden.
    QTimer *lastUsedTimer() const { return m_lastUsedTimer; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *makeBottomBar();
    void showSelectionOfProfileList();
    void userChangedSelection();
    void updateButtons();
    void showContextMenu(const QPoint &position);

    ProfileListViewModel *m_profileList;
    SidebarListModel *m_model = nullptr;
    QLineEdit *m_searchField = nullptr;
    QListView *m_list = nullptr;
    QToolButton *m_newButton = nullptr;
    QToolButton *m_duplicateButton = nullptr;
    QToolButton *m_deleteButton = nullptr;
    QTimer *m_lastUsedTimer = nullptr;
    // Set while the view's selection is brought in line with the profile list, so that the view's own selection
    // signals are not taken for the user's choice.
    bool m_showingSelection = false;
};
