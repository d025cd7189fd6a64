/*
 * Builds the sidebar widget: a search field, a list view with the ProfileRow delegate over a
 * SidebarListModel, and a bottom bar of add, duplicate and delete buttons, all wired to the
 * ProfileListViewModel. Selection flows both ways. User clicks go to the profile list through
 * userChangedSelection, and the profile list's selection is pushed back into the view by
 * showSelectionOfProfileList, with m_showingSelection keeping the view's own signals from echoing
 * back. A timer refreshes the last-used captions, running only between showEvent and hideEvent.
 */
#include "Korvane/App/SidebarView.h"

#include "Korvane/App/AppTexts.h"
#include "Korvane/App/ProfileRow.h"
#include "Korvane/App/SidebarListModel.h"
#include "Korvane/Platform/Widgets/LabelledIcon.h"
#include "Korvane/Profiles/ProfileListViewModel.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int padding = 12;

QToolButton *makeIconButton(const LabelledIcon &label, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    label.applyTo(button);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setAutoRaise(true);
    // The accessible name repeats the title because the button shows only its icon.
    button->setAccessibleName(label.title);
    return button;
}

} // namespace

SidebarView::SidebarView(ProfileListViewModel *profileList, Clock clock, QWidget *parent)
    : QWidget(parent)
    , m_profileList(profileList)
{
    setWindowTitle(AppTexts::sidebarTitle());
    setAccessibleName(AppTexts::sidebarTitle());
    setMinimumWidth(minimumColumnWidth);
    // An empty clock falls back to the current UTC time, so callers may omit it while tests pass a
    // fixed moment.
    if (!clock)
        clock = [] { return QDateTime::currentDateTimeUtc(); };

    m_searchField = new QLineEdit(this);
    m_searchField->setPlaceholderText(AppTexts::searchPlaceholder());
    m_searchField->setClearButtonEnabled(true);
    m_searchField->setText(m_profileList->searchText());
    connect(m_searchField, &QLineEdit::textChanged, m_profileList, &ProfileListViewModel::setSearchText);
    // The field is written only when it differs, so the textChanged it causes reaches
    // setSearchText with the value the profile list already has instead of starting a loop.
    connect(m_profileList, &ProfileListViewModel::searchTextChanged, this, [this] {
        if (m_searchField->text() != m_profileList->searchText())
            m_searchField->setText(m_profileList->searchText());
    });

    m_model = new SidebarListModel(m_profileList, std::move(clock), this);
    m_list = new QListView(this);
    m_list->setModel(m_model);
    // The delegate is parented to the list so it lives as long as the view that uses it.
    m_list->setItemDelegate(new ProfileRow(m_list));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Rows differ in height (two or three lines), so uniform sizes would clip some of them.
    m_list->setUniformItemSizes(false);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setAccessibleName(AppTexts::sidebarTitle());
    // The selection model exists only once setModel has run, so this connection must come after
    // it.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &SidebarView::userChangedSelection);
    connect(m_list, &QWidget::customContextMenuRequested, this, &SidebarView::showContextMenu);
    // The rows are rebuilt whole; the selection the view drops meanwhile is not the user's doing.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { m_showingSelection = true; });
    // After the reset the profile list's selection is applied again, and
    // showSelectionOfProfileList clears the flag set at modelAboutToBeReset.
    connect(m_model, &QAbstractItemModel::modelReset, this, &SidebarView::showSelectionOfProfileList);
    connect(m_profileList, &ProfileListViewModel::selectedProfileIDChanged, this,
            &SidebarView::showSelectionOfProfileList);
    connect(m_profileList, &ProfileListViewModel::selectedProfileIDChanged, this, &SidebarView::updateButtons);
    connect(m_profileList, &ProfileListViewModel::profilesChanged, this, &SidebarView::updateButtons);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto *searchRow = new QVBoxLayout;
    searchRow->setContentsMargins(padding, padding, padding, 0);
    searchRow->addWidget(m_searchField);
    layout->addLayout(searchRow);
    layout->addWidget(m_list, 1);
    layout->addWidget(makeBottomBar());

    m_lastUsedTimer = new QTimer(this);
    m_lastUsedTimer->setInterval(lastUsedRefreshMilliseconds);
    connect(m_lastUsedTimer, &QTimer::timeout, m_model, &SidebarListModel::refreshLastUsed);

    // The model already holds rows from its constructor, so any existing selection is shown at
    // once.
    showSelectionOfProfileList();
    updateButtons();
}

void SidebarView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Refreshing on show makes captions that aged while hidden current before the first timer
    // tick.
    m_model->refreshLastUsed();
    m_lastUsedTimer->start();
}

void SidebarView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_lastUsedTimer->stop();
}

QWidget *SidebarView::makeBottomBar()
{
    auto *bar = new QWidget(this);
    m_newButton = makeIconButton(labelledIcon(AppTexts::newProfile(), QStringLiteral("plus")), bar);
    m_duplicateButton =
        makeIconButton(labelledIcon(AppTexts::duplicate(), QStringLiteral("plus.square.on.square")), bar);
    m_deleteButton = makeIconButton(labelledIcon(AppTexts::remove(), QStringLiteral("trash")), bar);
    connect(m_newButton, &QToolButton::clicked, m_profileList, &ProfileListViewModel::addProfile);
    connect(m_duplicateButton, &QToolButton::clicked, m_profileList, &ProfileListViewModel::duplicateSelectedProfile);
    connect(m_deleteButton, &QToolButton::clicked, this, &SidebarView::deleteSelectedProfile);

    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(padding, 0, padding, padding);
    layout->addWidget(m_newButton);
    layout->addWidget(m_duplicateButton);
    layout->addStretch(1);
    layout->addWidget(m_deleteButton);
    return bar;
}

QMenu *SidebarView::contextMenu(const SSHProfile &profile)
{
    auto *menu = new QMenu(this);
    // The profile is captured by value, so the action works on the row's profile as it was when
    // the menu opened, even if the rows are rebuilt meanwhile.
    menu->addAction(AppTexts::duplicate(), this, [this, profile] { duplicateProfile(profile); });
    menu->addAction(AppTexts::remove(), this, [this, profile] { deleteProfile(profile); });
    return menu;
}

void SidebarView::duplicateProfile(const SSHProfile &profile)
{
    // The profile list duplicates only its selected profile, so the clicked profile is selected
    // first and stays selected afterwards.
    m_profileList->setSelectedProfileID(profile.id);
    m_profileList->duplicateSelectedProfile();
}

void SidebarView::deleteProfile(const SSHProfile &profile)
{
    m_profileList->deleteProfile(profile);
}

void SidebarView::deleteSelectedProfile()
{
    if (const std::optional<SSHProfile> selected = m_profileList->selectedProfile())
        m_profileList->deleteProfile(*selected);
}

void SidebarView::showSelectionOfProfileList()
{
    const std::optional<QUuid> selectedID = m_profileList->selectedProfileID();
    const int row = selectedID ? m_model->rowOf(*selectedID) : -1;
    // The flag is raised while the selection model changes, so userChangedSelection ignores the
    // resulting signal. A row of -1 (nothing selected, or the profile hidden by the filter) clears
    // the view's selection but leaves the profile list's selection untouched.
    m_showingSelection = true;
    if (row >= 0) {
        const QModelIndex index = m_model->index(row);
        m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        m_list->scrollTo(index);
    } else {
        m_list->selectionModel()->clear();
    }
    m_showingSelection = false;
}

void SidebarView::userChangedSelection()
{
    if (m_showingSelection)
        return;
    // SingleSelection allows at most one index; an empty list, as after a deselect, clears the
    // profile list's selection.
    const QModelIndexList selected = m_list->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        m_profileList->setSelectedProfileID(std::nullopt);
    else
        m_profileList->setSelectedProfileID(selected.first().data(SidebarListModel::ProfileIDRole).toUuid());
}

void SidebarView::updateButtons()
{
    // Duplicate and delete act on the selected profile, so they follow it; the new button is never
    // disabled here.
    const bool hasSelection = m_profileList->selectedProfile().has_value();
    m_duplicateButton->setEnabled(hasSelection);
    m_deleteButton->setEnabled(hasSelection);
}

void SidebarView::showContextMenu(const QPoint &position)
{
    const QModelIndex index = m_list->indexAt(position);
    if (!index.isValid())
        return;
    QMenu *menu = contextMenu(m_model->profileAt(index.row()));
    // The menu is parented to the sidebar and popup returns at once, so WA_DeleteOnClose is what
    // frees it after it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The position comes in viewport coordinates, so it is mapped from the viewport, not the list.
    menu->popup(m_list->viewport()->mapToGlobal(position));
}
