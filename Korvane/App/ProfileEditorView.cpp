/*
 * Builds the profile editor form on top of a ProfileEditorModel, which it creates and owns as a
 * child, and keeps the two in step in both directions. Each input widget's change signal writes
 * into the model: the draft through editDraft, and the typed secrets through setPassword and
 * setPassphrase. The model's signals call back into the show* methods and rebuildTunnelRows, which
 * refresh visibility, enabled states, status captions and tunnel rows. The constructor must run
 * every group builder before it connects those signals and calls the refresh methods, because they
 * dereference the widget pointers that the builders fill in. Commands such as save, testConnection
 * and addTunnelRule only forward to the model.
 */
#include "Korvane/App/ProfileEditorView.h"

#include "Korvane/App/AppTexts.h"
#include "Korvane/App/IntegerField.h"
#include "Korvane/App/TunnelRuleEditorRow.h"
#include "Korvane/Platform/Widgets/LabelledIcon.h"
#include "Korvane/Platform/Widgets/PlainTextToolTip.h"
#include "Korvane/Platform/Widgets/SymbolIcons.h"
#include "Korvane/Platform/Widgets/TintedSymbol.h"
#include "Korvane/Profiles/ProfileEditorModel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Plain text format shows label text literally, so a profile name containing markup characters is
// never read as rich text.
QLabel *makeLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Scales a copy of the font to 90 percent of its point size, so 10 pt becomes 9 pt. Both the
// secret captions and the test result text use it.
QFont captionFont(const QFont &base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.9);
    return font;
}

// A caption under a field in the secondary colour.
QLabel *makeCaption(QWidget *parent)
{
    // Starts empty; showStoredSecretFlags fills in the text later.
    auto *label = makeLabel(QString(), parent);
    label->setFont(captionFont(label->font()));
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// Two-column form with labels in column 0 and fields in column 1. Only column 1 has a stretch
// factor, so it alone takes any extra width.
QGridLayout *makeFormGrid(QWidget *parent)
{
    auto *grid = new QGridLayout(parent);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(12);
    grid->setColumnStretch(1, 1);
    return grid;
}

// Uses the same margins as the form grid so stacked groups line up with grid-based ones.
QVBoxLayout *makeGroupStack(QWidget *parent)
{
    auto *stack = new QVBoxLayout(parent);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(12);
    return stack;
}

// A sunken horizontal rule. It separates the scroll area from the footer and sits between tunnel
// rows.
QWidget *makeDivider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The colours of the test result, readable on light and dark backgrounds.
const QColor errorColor(0xc0, 0x1c, 0x28);
// Tints the result icon for a failed test, while errorColor colours the text of that result.
const QColor warningColor(0xe6, 0x61, 0x00);
const QColor successColor(0x26, 0xa2, 0x69);

} // namespace

// Passing this as the model's parent ties the model's lifetime to the view, and onSave is moved
// into the model.
ProfileEditorView::ProfileEditorView(ProfileListViewModel *profileList, const SSHProfile &profile, SaveHandler onSave,
                                     const QString &scannerPath, QWidget *parent)
    : QWidget(parent)
    , m_model(new ProfileEditorModel(profileList, profile, std::move(onSave), scannerPath, this))
{
    // Content has no parent until setWidget hands it to the scroll area, which then owns it.
    auto *content = new QWidget;
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(18);
    stack->addWidget(makeConnectionGroup());
    stack->addWidget(makeAuthenticationGroup());
    stack->addWidget(makeStartOptionsGroup());
    stack->addWidget(makePortForwardingGroup());
    stack->addStretch(1);

    // setWidgetResizable lets the content follow the viewport's width. The trailing stretch above
    // keeps the groups at the top when the view is taller than the form.
    auto *scroll = new QScrollArea(this);
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The test result and the buttons stay below the scrolling form, so "Speichern" is in reach at every height.
    auto *footer = new QWidget(this);
    auto *footerStack = new QVBoxLayout(footer);
    footerStack->setContentsMargins(20, 10, 20, 14);
    footerStack->setSpacing(10);
    footerStack->addWidget(makeResultLine());
    footerStack->addWidget(makeBottomBar());
    // The scroll area has stretch 1, so only it grows or shrinks with the window while the divider
    // and footer keep their natural height.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(scroll, 1);
    layout->addWidget(makeDivider(this));
    layout->addWidget(footer);

    // Each model notification maps to one refresh slot. showDraftState sets no field text, so
    // typing in a field never writes back into that same field.
    connect(m_model, &ProfileEditorModel::draftChanged, this, &ProfileEditorView::showDraftState);
    connect(m_model, &ProfileEditorModel::tunnelRulesChanged, this, &ProfileEditorView::rebuildTunnelRows);
    connect(m_model, &ProfileEditorModel::storedSecretFlagsChanged, this, &ProfileEditorView::showStoredSecretFlags);
    connect(m_model, &ProfileEditorModel::testStateChanged, this, &ProfileEditorView::showTestState);
    // Clearing the two fields fires their textChanged, which passes empty strings back to
    // setPassword and setPassphrase.
    connect(m_model, &ProfileEditorModel::typedSecretsCleared, this, [this] {
        m_passwordField->clear();
        m_passphraseField->clear();
    });

    // Runs each refresh once so the view matches the model before any signal arrives.
    // showTestState ends in showDraftState, which sets the buttons and the visible sections.
    showStoredSecretFlags();
    rebuildTunnelRows();
    showTestState();
}

ProfileEditorView::~ProfileEditorView() = default;

QWidget *ProfileEditorView::makeConnectionGroup()
{
    auto *group = new QGroupBox(AppTexts::connectionGroup());
    QGridLayout *grid = makeFormGrid(group);

    // Fields are filled from the draft before their signals are connected, so construction writes
    // nothing back. Afterwards textChanged fires on every keystroke and the draft follows the
    // field as typed.
    m_nameField = new QLineEdit(m_model->draft().name, group);
    m_nameField->setPlaceholderText(AppTexts::profileName());
    m_hostField = new QLineEdit(m_model->draft().host, group);
    m_hostField->setPlaceholderText(AppTexts::hostPlaceholder());
    m_portField = new IntegerField(m_model->draft().port, group);
    m_portField->setPlaceholderText(AppTexts::portPlaceholder());
    m_portField->setFixedWidth(120);
    m_usernameField = new QLineEdit(m_model->draft().username, group);
    m_usernameField->setPlaceholderText(AppTexts::usernamePlaceholder());

    connect(m_nameField, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_model->editDraft([&](SSHProfile &draft) { draft.name = text; }); });
    connect(m_hostField, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_model->editDraft([&](SSHProfile &draft) { draft.host = text; }); });
    // IntegerField reports through valueEdited rather than a text signal, and the qint64 goes
    // straight into draft.port.
    connect(m_portField, &IntegerField::valueEdited, this,
            [this](qint64 value) { m_model->editDraft([&](SSHProfile &draft) { draft.port = value; }); });
    connect(m_usernameField, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_model->editDraft([&](SSHProfile &draft) { draft.username = text; }); });

    grid->addWidget(makeLabel(AppTexts::profileName(), group), 0, 0);
    grid->addWidget(m_nameField, 0, 1);
    grid->addWidget(makeLabel(AppTexts::hostLabel(), group), 1, 0);
    grid->addWidget(m_hostField, 1, 1);
    grid->addWidget(makeLabel(AppTexts::portLabel(), group), 2, 0);
    // AlignLeft pins the 120-pixel port field to the left instead of placing it in the stretching
    // column's full width.
    grid->addWidget(m_portField, 2, 1, Qt::AlignLeft);
    grid->addWidget(makeLabel(AppTexts::usernameLabel(), group), 3, 0);
    grid->addWidget(m_usernameField, 3, 1);
    return group;
}

QWidget *ProfileEditorView::makeAuthenticationGroup()
{
    auto *group = new QGroupBox(AppTexts::authenticationGroup());
    QVBoxLayout *stack = makeGroupStack(group);

    // A segmented control: adjacent toggle buttons of which exactly one is down.
    auto *methodRow = new QHBoxLayout;
    methodRow->addWidget(makeLabel(AppTexts::methodLabel(), group));
    methodRow->addSpacing(8);
    auto *segments = new QHBoxLayout;
    segments->setSpacing(0);
    // Button ids are indices into AuthenticationMethods::allCases(). Both the idClicked handler
    // and methodButton map back through that list, so reordering it changes which button stands
    // for which method.
    m_methodGroup = new QButtonGroup(group);
    m_methodGroup->setExclusive(true);
    const QList<AuthenticationMethod> &methods = AuthenticationMethods::allCases();
    for (qsizetype i = 0; i < methods.size(); ++i) {
        auto *segment = new QPushButton(AuthenticationMethods::label(methods[i]), group);
        segment->setCheckable(true);
        // Only the draft's current method starts checked, and exclusivity keeps a single button
        // checked afterwards.
        segment->setChecked(methods[i] == m_model->draft().authenticationMethod);
        m_methodGroup->addButton(segment, int(i));
        segments->addWidget(segment);
    }
    methodRow->addLayout(segments);
    methodRow->addStretch(1);
    // idClicked comes from user clicks, not from setChecked, so the draft's method changes only
    // when the user picks a segment.
    connect(m_methodGroup, &QButtonGroup::idClicked, this, [this](int id) {
        const AuthenticationMethod method = AuthenticationMethods::allCases().at(id);
        m_model->editDraft([&](SSHProfile &draft) { draft.authenticationMethod = method; });
    });
    stack->addLayout(methodRow);

    m_passwordSection = new QWidget(group);
    auto *passwordStack = new QVBoxLayout(m_passwordSection);
    passwordStack->setContentsMargins(0, 0, 0, 0);
    passwordStack->setSpacing(4);
    // Starts empty. Its text goes to the model's setPassword rather than through editDraft.
    m_passwordField = new QLineEdit(m_passwordSection);
    m_passwordField->setEchoMode(QLineEdit::Password);
    m_passwordField->setPlaceholderText(AppTexts::passwordLabel());
    m_passwordField->setAccessibleName(AppTexts::passwordLabel());
    m_passwordStatus = makeCaption(m_passwordSection);
    passwordStack->addWidget(m_passwordField);
    passwordStack->addWidget(m_passwordStatus);
    connect(m_passwordField, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_model->setPassword(text); });
    stack->addWidget(m_passwordSection);

    m_keySection = new QWidget(group);
    auto *keyRow = new QHBoxLayout(m_keySection);
    keyRow->setContentsMargins(0, 0, 0, 0);
    // Both typing and choosePrivateKey end in this field's textChanged, so the draft's key path is
    // written in one place.
    m_keyPathField = new QLineEdit(m_model->draft().privateKeyPath, m_keySection);
    m_keyPathField->setPlaceholderText(AppTexts::privateKeyPathPlaceholder());
    auto *chooseKey = new QPushButton(m_keySection);
    labelledIcon(AppTexts::chooseKey(), QStringLiteral("key")).applyTo(chooseKey);
    keyRow->addWidget(m_keyPathField, 1);
    keyRow->addWidget(chooseKey);
    connect(m_keyPathField, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_model->editDraft([&](SSHProfile &draft) { draft.privateKeyPath = text; });
    });
    connect(chooseKey, &QPushButton::clicked, this, &ProfileEditorView::choosePrivateKey);
    stack->addWidget(m_keySection);

    m_passphraseSection = new QWidget(group);
    auto *passphraseStack = new QVBoxLayout(m_passphraseSection);
    passphraseStack->setContentsMargins(0, 0, 0, 0);
    passphraseStack->setSpacing(4);
    // Works like the password field: starts empty, and its text goes to setPassphrase, not into
    // the draft.
    m_passphraseField = new QLineEdit(m_passphraseSection);
    m_passphraseField->setEchoMode(QLineEdit::Password);
    m_passphraseField->setPlaceholderText(AppTexts::passphraseLabel());
    m_passphraseField->setAccessibleName(AppTexts::passphraseLabel());
    m_passphraseStatus = makeCaption(m_passphraseSection);
    passphraseStack->addWidget(m_passphraseField);
    passphraseStack->addWidget(m_passphraseStatus);
    connect(m_passphraseField, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_model->setPassphrase(text); });
    stack->addWidget(m_passphraseSection);
    return group;
}

QWidget *ProfileEditorView::makeStartOptionsGroup()
{
    auto *group = new QGroupBox(AppTexts::startOptionsGroup());
    QGridLayout *grid = makeFormGrid(group);

    // Filled from the draft before the connections below. This way setChecked on the toggles here
    // fires toggled while nothing is listening yet.
    m_sftpStartDirectoryField = new QLineEdit(m_model->draft().sftpStartDirectory, group);
    m_sftpStartDirectoryField->setPlaceholderText(AppTexts::sftpStartDirectoryPlaceholder());
    m_postLoginCommandField = new QLineEdit(m_model->draft().postLoginCommand, group);
    m_postLoginCommandField->setPlaceholderText(AppTexts::postLoginCommandPlaceholder());
    m_agentForwardingToggle = new QCheckBox(AppTexts::agentForwardingToggle(), group);
    m_agentForwardingToggle->setChecked(m_model->draft().forwardSSHAgent);
    m_agentForwardingToggle->setToolTip(plainTextToolTip(AppTexts::agentForwardingHelp()));
    m_colorizePromptToggle = new QCheckBox(AppTexts::colorizePromptToggle(), group);
    m_colorizePromptToggle->setChecked(m_model->draft().colorizePrompt);
    m_colorizePromptToggle->setToolTip(plainTextToolTip(AppTexts::colorizePromptHelp()));

    connect(m_sftpStartDirectoryField, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_model->editDraft([&](SSHProfile &draft) { draft.sftpStartDirectory = text; });
    });
    connect(m_postLoginCommandField, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_model->editDraft([&](SSHProfile &draft) { draft.postLoginCommand = text; });
    });
    connect(m_agentForwardingToggle, &QCheckBox::toggled, this,
            [this](bool on) { m_model->editDraft([&](SSHProfile &draft) { draft.forwardSSHAgent = on; }); });
    connect(m_colorizePromptToggle, &QCheckBox::toggled, this,
            [this](bool on) { m_model->editDraft([&](SSHProfile &draft) { draft.colorizePrompt = on; }); });

    grid->addWidget(makeLabel(AppTexts::sftpStartDirectoryLabel(), group), 0, 0);
    grid->addWidget(m_sftpStartDirectoryField, 0, 1);
    grid->addWidget(makeLabel(AppTexts::postLoginCommandLabel(), group), 1, 0);
    grid->addWidget(m_postLoginCommandField, 1, 1);
    grid->addWidget(makeLabel(AppTexts::agentForwardingLabel(), group), 2, 0);
    grid->addWidget(m_agentForwardingToggle, 2, 1);
    grid->addWidget(makeLabel(AppTexts::colorizePromptLabel(), group), 3, 0);
    grid->addWidget(m_colorizePromptToggle, 3, 1);
    return group;
}

QWidget *ProfileEditorView::makePortForwardingGroup()
{
    auto *group = new QGroupBox(AppTexts::portForwardingGroup());
    QVBoxLayout *stack = makeGroupStack(group);

    // Visible only while the draft has no tunnel rules; rebuildTunnelRows switches it.
    m_noRulesLabel = makeLabel(AppTexts::noRulesStored(), group);
    m_noRulesLabel->setForegroundRole(QPalette::PlaceholderText);
    stack->addWidget(m_noRulesLabel);
    // Holds only rows and dividers, and rebuildTunnelRows empties and refills it as a whole. Its
    // parentWidget() becomes the group only once stack takes it in below, and rebuildTunnelRows
    // parents new rows to that widget.
    m_tunnelRowsLayout = new QVBoxLayout;
    m_tunnelRowsLayout->setContentsMargins(0, 0, 0, 0);
    m_tunnelRowsLayout->setSpacing(12);
    stack->addLayout(m_tunnelRowsLayout);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    m_addTunnelButton = new QPushButton(group);
    labelledIcon(AppTexts::addTunnel(), QStringLiteral("plus")).applyTo(m_addTunnelButton);
    connect(m_addTunnelButton, &QPushButton::clicked, this, [this] { m_model->addTunnelRule(); });

    m_templateButton = new QPushButton(group);
    labelledIcon(AppTexts::templateMenu(), QStringLiteral("list.bullet.rectangle")).applyTo(m_templateButton);
    m_templateButton->setToolTip(plainTextToolTip(AppTexts::templateMenuHelp()));
    auto *templates = new QMenu(m_templateButton);
    // Adds one menu action per template. An ampersand is doubled so it shows as a character
    // instead of marking a shortcut key; for example, "A & B" becomes "A && B".
    for (TunnelTemplate tunnelTemplate : TunnelTemplates::allCases()) {
        QString title = TunnelTemplates::displayName(tunnelTemplate);
        title.replace(QLatin1Char('&'), QStringLiteral("&&"));
        // Captures the template by value, so each action adds its own template.
        templates->addAction(title, this, [this, tunnelTemplate] { m_model->addTunnelRule(tunnelTemplate); });
    }
    m_templateButton->setMenu(templates);

    buttons->addWidget(m_addTunnelButton);
    buttons->addWidget(m_templateButton);
    buttons->addStretch(1);
    stack->addLayout(buttons);
    return group;
}

QWidget *ProfileEditorView::makeResultLine()
{
    // showTestState shows this line only while the model has a result text.
    m_resultLine = new QWidget;
    auto *row = new QHBoxLayout(m_resultLine);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(8);
    m_resultIcon = new QLabel(m_resultLine);
    m_resultText = makeLabel(QString(), m_resultLine);
    m_resultText->setFont(captionFont(m_resultText->font()));
    m_resultText->setWordWrap(true);
    // Selectable so a result message can be copied.
    m_resultText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    row->addWidget(m_resultIcon, 0, Qt::AlignTop);
    row->addWidget(m_resultText, 1);
    return m_resultLine;
}

QWidget *ProfileEditorView::makeBottomBar()
{
    auto *bar = new QWidget;
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    // Text and icon are set in showTestState rather than here, because they switch while a test
    // runs.
    m_testButton = new QPushButton(bar);
    connect(m_testButton, &QPushButton::clicked, this, [this] { testConnection(); });
    m_testProgress = new QProgressBar(bar);
    // A 0..0 range turns the bar into an indeterminate busy indicator. showTestState shows it only
    // while testing.
    m_testProgress->setRange(0, 0);
    m_testProgress->setTextVisible(false);
    m_testProgress->setFixedSize(48, 8);
    m_saveButton = new QPushButton(AppTexts::save(), bar);
    // Ctrl+S. NativeText renders it in the platform's own notation for the tooltip.
    m_saveButton->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    m_saveButton->setToolTip(plainTextToolTip(AppTexts::save() + QStringLiteral(" (") +
                                              m_saveButton->shortcut().toString(QKeySequence::NativeText) +
                                              QLatin1Char(')')));
    connect(m_saveButton, &QPushButton::clicked, this, &ProfileEditorView::save);
    row->addWidget(m_testButton);
    row->addWidget(m_testProgress);
    row->addStretch(1);
    row->addWidget(m_saveButton);
    return bar;
}

// Maps the method to its index in allCases(). A method missing from that list gives index -1, and
// QButtonGroup::button then returns null.
QAbstractButton *ProfileEditorView::methodButton(AuthenticationMethod method) const
{
    return m_methodGroup->button(int(AuthenticationMethods::allCases().indexOf(method)));
}

// Keeps only widgets that cast to TunnelRuleEditorRow, which skips the divider frames between
// rows.
QList<TunnelRuleEditorRow *> ProfileEditorView::tunnelRows() const
{
    QList<TunnelRuleEditorRow *> rows;
    for (int i = 0; i < m_tunnelRowsLayout->count(); ++i) {
        if (auto *row = qobject_cast<TunnelRuleEditorRow *>(m_tunnelRowsLayout->itemAt(i)->widget()))
            rows.append(row);
    }
    return rows;
}

// Asks the model to re-read the stored-secret flags on every show, not only at construction.
void ProfileEditorView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refreshStoredSecretFlags();
}

void ProfileEditorView::refreshStoredSecretFlags()
{
    m_model->refreshStoredSecretFlags();
}

QCoro::Task<void> ProfileEditorView::testConnection()
{
    return m_model->testConnection();
}

void ProfileEditorView::save()
{
    m_model->save();
}

// open() returns at once, so the path arrives later through fileSelected. WA_DeleteOnClose frees
// the dialog after it closes, so the returned pointer is only valid while the dialog is open.
QFileDialog *ProfileEditorView::choosePrivateKey()
{
    auto *dialog = new QFileDialog(this, AppTexts::chooseKeyTitle());
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) {
        // An empty selection leaves the field and the draft as they were. Otherwise setText fires
        // textChanged, which writes the draft's key path.
        if (!path.isEmpty())
            m_keyPathField->setText(path);
    });
    dialog->open();
    return dialog;
}

void ProfileEditorView::addTunnelRule()
{
    m_model->addTunnelRule();
}

void ProfileEditorView::addTunnelRule(TunnelTemplate tunnelTemplate)
{
    m_model->addTunnelRule(tunnelTemplate);
}

void ProfileEditorView::rebuildTunnelRows()
{
    // Calls takeAt(0) until it returns null, which empties the layout of rows and dividers alike.
    while (QLayoutItem *item = m_tunnelRowsLayout->takeAt(0)) {
        // The row may be the sender of the delete that led here: it goes once control is back in the loop.
        if (QWidget *widget = item->widget()) {
            // hide() takes the widget out of view at once, because deleteLater keeps it alive
            // until the event loop runs.
            widget->hide();
            widget->deleteLater();
        }
        // Deletes only the layout item wrapper; the widget itself is handled above.
        delete item;
    }
    // Rows and dividers are parented to the widget that holds this layout, so they appear inside
    // the group.
    QWidget *parent = m_tunnelRowsLayout->parentWidget();
    for (qsizetype i = 0; i < m_model->draft().tunnelRules.size(); ++i) {
        // A divider goes before every row except the first. Three rules give row, divider, row,
        // divider, row.
        if (i > 0)
            m_tunnelRowsLayout->addWidget(makeDivider(parent));
        auto *row = new TunnelRuleEditorRow(m_model->draft().tunnelRules.at(i), parent);
        // Rows talk to the model directly, not through the view. Each tunnelRulesChanged from the
        // model rebuilds all rows from the draft.
        connect(row, &TunnelRuleEditorRow::ruleChanged, m_model, &ProfileEditorModel::updateTunnelRule);
        connect(row, &TunnelRuleEditorRow::deleteRequested, m_model, &ProfileEditorModel::deleteTunnelRule);
        m_tunnelRowsLayout->addWidget(row);
    }
    m_noRulesLabel->setVisible(m_model->draft().tunnelRules.isEmpty());
}

void ProfileEditorView::showDraftState()
{
    // The model decides canSave and canTest; the view only reflects them.
    m_saveButton->setEnabled(m_model->canSave());
    m_testButton->setEnabled(m_model->canTest());

    const AuthenticationMethod method = m_model->draft().authenticationMethod;
    // The password and passphrase checks are disjoint, so at most one of those sections shows. The
    // key section shows for every method that usesPrivateKey accepts.
    m_passwordSection->setVisible(method == AuthenticationMethod::password);
    m_keySection->setVisible(AuthenticationMethods::usesPrivateKey(method));
    m_passphraseSection->setVisible(method == AuthenticationMethod::privateKeyWithPassphrase);
}

void ProfileEditorView::showStoredSecretFlags()
{
    // Rewrites both captions together from the model's two flags.
    m_passwordStatus->setText(m_model->hasStoredPassword() ? AppTexts::passwordStored() : AppTexts::noPasswordStored());
    m_passphraseStatus->setText(m_model->hasStoredPassphrase() ? AppTexts::passphraseStored()
                                                               : AppTexts::noPassphraseStored());
}

void ProfileEditorView::showTestState()
{
    // While testing, the button shows only the text and its icon is cleared. Otherwise
    // labelledIcon restores the label and the network icon.
    if (m_model->isTesting()) {
        m_testButton->setText(AppTexts::testing());
        m_testButton->setIcon(QIcon());
    } else {
        labelledIcon(AppTexts::testConnection(), QStringLiteral("network")).applyTo(m_testButton);
    }
    m_testProgress->setVisible(m_model->isTesting());

    // A reference into the model's optional. With no result text the whole line is hidden, and the
    // icon and text keep their last values.
    const std::optional<QString> &resultText = m_model->testResultText();
    m_resultLine->setVisible(resultText.has_value());
    if (resultText) {
        // The icon height matches the caption font's line height. devicePixelRatioF is passed so
        // the tinted pixmap stays sharp on high-density screens.
        const int size = m_resultText->fontMetrics().height();
        const qreal ratio = devicePixelRatioF();
        m_resultIcon->setPixmap(
            m_model->testResultIsError()
                ? tintedSymbol(QStringLiteral("exclamationmark.triangle.fill"), warningColor, size, ratio)
                : tintedSymbol(QStringLiteral("checkmark.seal.fill"), successColor, size, ratio));
        m_resultText->setText(*resultText);
        QPalette palette = m_resultText->palette();
        // An error result takes errorColor. Any other result uses the palette's placeholder
        // colour, matching the secret captions.
        palette.setColor(QPalette::WindowText,
                         m_model->testResultIsError() ? errorColor : palette.color(QPalette::PlaceholderText));
        m_resultText->setPalette(palette);
    }
    // Also refreshes the buttons and sections, so canTest and canSave are read again whenever the
    // test state changes.
    showDraftState();
}
