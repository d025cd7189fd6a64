// The page's tool bar row: the profile's name and connection indicator, the status and error texts, the buttons
// (titled while the row has room for their titles, symbols alone when not) and the bookmarks menu.
#include "Korvane/Platform/Widgets/ElidedLabel.h"
#include "Korvane/Platform/Widgets/LabelledIcon.h"
#include "Korvane/Platform/Widgets/OutsideText.h"
#include "Korvane/Platform/Widgets/TintedSymbol.h"
#include "Korvane/Profiles/ProfileListViewModel.h"
#include "Korvane/SFTP/Model/SFTPViewModel.h"
#include "Korvane/SFTP/Views/FileItemRow.h"
#include "Korvane/SFTP/Views/SFTPView.h"
#include "Korvane/SFTP/Views/SFTPViewParts.h"
#include "Korvane/SFTP/Views/SFTPViewsTexts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

using namespace SFTPPagePresentation;
using namespace SFTPViewParts;

// Builds the row once, wires each button to its page action, and makes the page the row's event
// filter so every resize reruns updateToolbarButtonStyle. measureToolbarButtons records each
// button's width with its title and sets its symbol-only width as its minimum.
// updateToolbarButtonStyle compares the row's width with those titled widths plus the name, the
// indicator and room for the texts, then switches all buttons together. updateToolbar measures
// again whenever the connection button's title changes, since its titled width changes with it.
// The bookmarks menu is rebuilt from the stored profile each time it is about to open.
QWidget *SFTPView::makeToolbar()
{
    auto *row = new QWidget(this);
    m_toolbarRow = row;
    m_profileName = new ElidedLabel(row);
    QFont headline = m_profileName->font();
    headline.setBold(true);
    m_profileName->setFont(headline);
    m_profileName->setFullText(OutsideText::oneLine(m_profile.name));

    auto *indicator = new QWidget(row);
    m_indicatorIcon = new QLabel(indicator);
    m_indicatorText = new QLabel(indicator);
    m_indicatorText->setTextFormat(Qt::PlainText);
    m_indicatorText->setFont(FileItemRow::captionFont(m_indicatorText->font()));
    auto *indicatorLayout = new QHBoxLayout(indicator);
    indicatorLayout->setContentsMargins(0, 0, 0, 0);
    indicatorLayout->setSpacing(4);
    indicatorLayout->addWidget(m_indicatorIcon);
    indicatorLayout->addWidget(m_indicatorText);

    m_status = new ElidedLabel(row);
    m_status->setFont(FileItemRow::captionFont(m_status->font()));
    m_error = new ElidedLabel(row);
    m_error->setFont(FileItemRow::captionFont(m_error->font()));
    setTextColour(m_error, errorColor());

    // Starts with the disconnected label; updateToolbar applies the one that matches the model.
    m_connectionButton = makeButton(connectionButtonLabel(false), row);
    m_refreshButton = makeButton(labelledIcon(SFTPViewsTexts::refresh(), QStringLiteral("arrow.clockwise")), row);
    m_bookmarksButton = makeButton(labelledIcon(SFTPViewsTexts::bookmarks(), QStringLiteral("bookmark")), row);
    // The menu is a child of the button, and InstantPopup opens it on any click of the button.
    m_bookmarksMenu = new QMenu(m_bookmarksButton);
    m_bookmarksButton->setMenu(m_bookmarksMenu);
    m_bookmarksButton->setPopupMode(QToolButton::InstantPopup);
    m_uploadButton = makeButton(labelledIcon(SFTPViewsTexts::upload(), QStringLiteral("arrow.up.doc")), row);
    m_downloadButton = makeButton(labelledIcon(SFTPViewsTexts::download(), QStringLiteral("arrow.down.doc")), row);
    m_newFolderButton = makeButton(labelledIcon(SFTPViewsTexts::newFolder(), QStringLiteral("folder.badge.plus")), row);
    m_renameButton = makeButton(labelledIcon(SFTPViewsTexts::rename(), QStringLiteral("pencil")), row);
    m_deleteButton = makeButton(labelledIcon(SFTPViewsTexts::remove(), QStringLiteral("trash")), row);

    connect(m_connectionButton, &QToolButton::clicked, this, &SFTPView::toggleConnection);
    connect(m_refreshButton, &QToolButton::clicked, this, &SFTPView::refreshBoth);
    // Rebuilding on aboutToShow makes the menu list the bookmarks stored when it opens, not when
    // the page was built.
    connect(m_bookmarksMenu, &QMenu::aboutToShow, this, &SFTPView::rebuildBookmarksMenu);
    connect(m_uploadButton, &QToolButton::clicked, this, &SFTPView::uploadSelected);
    connect(m_downloadButton, &QToolButton::clicked, this, &SFTPView::downloadSelected);
    connect(m_newFolderButton, &QToolButton::clicked, this, &SFTPView::promptNewFolder);
    connect(m_renameButton, &QToolButton::clicked, this, &SFTPView::promptRenameSelection);
    connect(m_deleteButton, &QToolButton::clicked, this, &SFTPView::requestDeleteSelection);

    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(10);
    layout->addWidget(m_profileName);
    layout->addWidget(indicator);
    // The stretch pushes the texts and buttons to the row's right end.
    layout->addStretch(1);
    layout->addWidget(m_status);
    layout->addWidget(m_error);
    // This order is also the order of m_titledButtonWidths; updateToolbarButtonStyle relies on the
    // two lists matching.
    m_toolbarButtons = {m_connectionButton, m_refreshButton,   m_bookmarksButton, m_uploadButton,
                        m_downloadButton,   m_newFolderButton, m_renameButton,    m_deleteButton};
    for (QToolButton *button : m_toolbarButtons)
        layout->addWidget(button);
    // Resizes of the row reach eventFilter, which reruns updateToolbarButtonStyle.
    row->installEventFilter(this);
    return row;
}

void SFTPView::saveCurrentPathAsBookmark()
{
    // The bookmark is stored under this page's id, not in m_profile. Nothing is saved once the
    // model or the profile list is gone.
    if (m_viewModel && m_profileList)
        m_profileList->addBookmark(m_viewModel->remotePath(), m_profile.id);
}

void SFTPView::rebuildBookmarksMenu()
{
    // Cleared first, so the menu stays empty when no model remains.
    m_bookmarksMenu->clear();
    if (!m_viewModel)
        return;
    // One read of the stored profile feeds both the save action's state and the list, so they
    // agree.
    const std::optional<SSHProfile> live = liveProfile();
    QAction *save =
        labelledIcon(SFTPViewsTexts::saveCurrentPath(), QStringLiteral("bookmark.fill")).makeAction(m_bookmarksMenu);
    save->setEnabled(canSaveCurrentPath(m_viewModel->isRemoteConnected(), live, m_viewModel->remotePath()));
    connect(save, &QAction::triggered, this, &SFTPView::saveCurrentPathAsBookmark);
    m_bookmarksMenu->addAction(save);

    const QStringList paths = savedPaths(live);
    if (paths.isEmpty())
        return;
    m_bookmarksMenu->addSeparator();
    m_bookmarksMenu->addSection(SFTPViewsTexts::savedPaths());
    // The model is the connection's context, so these actions stop working when the model is
    // destroyed.
    SFTPViewModel *model = m_viewModel;
    for (const QString &path : paths) {
        QAction *go = m_bookmarksMenu->addAction(OutsideText::buttonText(path));
        // Navigation is started and not awaited; the model publishes its own outcome.
        connect(go, &QAction::triggered, model, [model, path] { start(model->navigateRemote(path)); });
    }
    m_bookmarksMenu->addSeparator();
    // The submenu lists the same paths; each entry removes its path from this page's profile.
    QMenu *remove = m_bookmarksMenu->addMenu(SFTPViewsTexts::deleteBookmark());
    for (const QString &path : paths) {
        QAction *drop = remove->addAction(OutsideText::buttonText(path));
        connect(drop, &QAction::triggered, this, [this, path] {
            if (m_profileList)
                m_profileList->removeBookmark(path, m_profile.id);
        });
    }
}

IndicatorState SFTPView::indicatorState() const
{
    // Without a model the indicator shows disconnected.
    if (!m_viewModel)
        return IndicatorState::disconnected;
    return SFTPPagePresentation::indicatorState(m_viewModel->isRemoteConnected(), m_viewModel->wasConnectionLost(),
                                                m_viewModel->lastErrorMessage().has_value());
}

bool SFTPView::eventFilter(QObject *watched, QEvent *event)
{
    // Only resizes of the tool bar row matter here; the event is still passed on.
    if (watched == m_toolbarRow && event->type() == QEvent::Resize)
        updateToolbarButtonStyle();
    return QWidget::eventFilter(watched, event);
}

void SFTPView::measureToolbarButtons()
{
    m_titledButtonWidths.clear();
    // Each button is measured with its title, then set to symbols only so its symbol width becomes
    // the minimum. updateToolbarButtonStyle then picks the final style.
    for (QToolButton *button : m_toolbarButtons) {
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_titledButtonWidths.append(button->sizeHint().width());
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        // The row may squeeze a button down to its symbol, never further.
        button->setMinimumWidth(button->sizeHint().width());
    }
    updateToolbarButtonStyle();
}

void SFTPView::updateToolbarButtonStyle()
{
    // Until the first measurement the width list is empty, so the style is left as it is.
    if (m_titledButtonWidths.size() != m_toolbarButtons.size())
        return;
    // The cast relies on makeToolbar giving the row a QHBoxLayout.
    const auto *layout = static_cast<QHBoxLayout *>(m_toolbarRow->layout());
    const QMargins margins = layout->contentsMargins();
    // Example: margins 16 + 16, name 100, indicator 80, and eight buttons of 90 each plus spacing
    // 10 come to 800. Adding 2 × 10 + 120 gives 1152, so a row 1100 wide shows symbols only.
    int needed = margins.left() + margins.right() + m_profileName->sizeHint().width() +
                 m_indicatorText->parentWidget()->sizeHint().width();
    for (const int width : m_titledButtonWidths)
        needed += width + layout->spacing();
    // Room for the status and error texts too, shortened as they are.
    needed += 2 * layout->spacing() + 120;
    const Qt::ToolButtonStyle style =
        m_toolbarRow->width() >= needed ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly;
    for (QToolButton *button : m_toolbarButtons)
        button->setToolButtonStyle(style);
}

void SFTPView::updateToolbar()
{
    if (!m_viewModel)
        return;
    ToolbarFacts facts;
    facts.isRemoteConnected = m_viewModel->isRemoteConnected();
    facts.isBusy = m_viewModel->isBusy();
    facts.profileIsValid = m_profile.isValid();
    facts.canUpload = m_viewModel->canUpload();
    facts.canDownload = m_viewModel->canDownload();
    facts.canActOnRemoteSelection = m_viewModel->canActOnRemoteSelection();
    // ToolbarEnabling::from derives every button's enabled state from these facts.
    const ToolbarEnabling enabling = ToolbarEnabling::from(facts);

    // The title from before is kept so a change of label can trigger a new measurement.
    const QString connectionTitle = m_connectionButton->text();
    connectionButtonLabel(facts.isRemoteConnected).applyTo(m_connectionButton);
    // The accessible name follows the new title, as makeButton set it from the first title.
    m_connectionButton->setAccessibleName(m_connectionButton->text());
    if (m_connectionButton->text() != connectionTitle)
        measureToolbarButtons();
    m_connectionButton->setEnabled(enabling.connection);
    m_refreshButton->setEnabled(enabling.refresh);
    m_bookmarksButton->setEnabled(enabling.bookmarks);
    m_uploadButton->setEnabled(enabling.upload);
    m_downloadButton->setEnabled(enabling.download);
    m_newFolderButton->setEnabled(enabling.newFolder);
    m_renameButton->setEnabled(enabling.rename);
    m_deleteButton->setEnabled(enabling.remove);
}

void SFTPView::updateIndicator()
{
    const IndicatorState state = indicatorState();
    const LabelledIcon label = indicatorLabel(state);
    const QColor colour = indicatorColor(state, palette());
    m_indicatorText->setText(label.title);
    setTextColour(m_indicatorText, colour);
    // The symbol is as tall as one line of the indicator's text and is drawn for the screen's
    // pixel ratio.
    const int size = QFontMetrics(m_indicatorText->font()).height();
    m_indicatorIcon->setPixmap(tintedSymbol(label.systemImage, colour, size, devicePixelRatioF()));
}

void SFTPView::updateTexts()
{
    if (!m_viewModel)
        return;
    // The status colour is the palette's text colour at half opacity, worked out again on each
    // call so it follows the current palette.
    QColor secondary = palette().color(QPalette::WindowText);
    secondary.setAlphaF(0.5);
    setTextColour(m_status, secondary);
    const std::optional<QString> &status = m_viewModel->statusMessage();
    m_status->setFullText(status ? OutsideText::oneLine(*status) : QString());
    // A label with no message is hidden, so it takes no room in the row.
    m_status->setVisible(status.has_value());
    const std::optional<QString> &error = m_viewModel->lastErrorMessage();
    m_error->setFullText(error ? OutsideText::oneLine(*error) : QString());
    m_error->setVisible(error.has_value());
}
