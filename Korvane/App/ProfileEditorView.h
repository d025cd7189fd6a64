#pragma once

#include "Korvane/Profiles/ProfileEditorModel.h"
#include "Korvane/Profiles/SSHProfile.h"
#include "Korvane/Profiles/TunnelTemplate.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

// Qt 6.4's moc cannot parse the coroutine headers; it needs none of these declarations.
#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

class IntegerField;
class ProfileListViewModel;
class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class TunnelRuleEditorRow;

// The "Profileinstellungen" page: the form over a ProfileEditorModel, which holds the draft, the typed secrets and
// the connection test. "Speichern" saves through the model; stored secrets are never read into the form, only
// whether one is stored. "Verbindung testen" shows what the model's test found. The form scrolls; the test result and
// the buttons stay below it.
//
// The main window makes a new editor whenever another profile is selected, so an unsaved draft and typed
// secrets end with the editor.
class ProfileEditorView : public QWidget {
    Q_OBJECT

public:
    using SaveHandler = ProfileEditorModel::SaveHandler;

    // See ProfileEditorModel for `scannerPath`.
    ProfileEditorView(ProfileListViewModel *profileList, const SSHProfile &profile, SaveHandler onSave,
                      const QString &scannerPath = QString(), QWidget *parent = nullptr);
    ~ProfileEditorView() override;

    ProfileEditorModel *model() const { return m_model; }
    const SSHProfile &profile() const { return m_model->profile(); }
    const SSHProfile &draft() const { return m_model->draft(); }
    bool hasStoredPassword() const { return m_model->hasStoredPassword(); }
    bool hasStoredPassphrase() const { return m_model->hasStoredPassphrase(); }
    bool isTesting() const { return m_model->isTesting(); }
    const std::optional<QString> &testResultText() const { return m_model->testResultText(); }
    bool testResultIsError() const { return m_model->testResultIsError(); }

    void refreshStoredSecretFlags();
    // Never throws; returns at once for a blank host or while a test runs.
    QCoro::Task<void> testConnection();
    void save();
    // Opens the window-modal file chooser; the chosen file becomes the draft's key path.
    QFileDialog *choosePrivateKey();
    void addTunnelRule();
    void addTunnelRule(TunnelTemplate tunnelTemplate);

    QLineEdit *nameField() const { return m_nameField; }
    QLineEdit *hostField() const { return m_hostField; }
    IntegerField *portField() const { return m_portField; }
    QLineEdit *usernameField() const { return m_usernameField; }
    QAbstractButton *methodButton(AuthenticationMethod method) const;
    QLineEdit *passwordField() const { return m_passwordField; }
    QLabel *passwordStatus() const { return m_passwordStatus; }
    QLineEdit *privateKeyPathField() const { return m_keyPathField; }
    QLineEdit *passphraseField() const { return m_passphraseField; }
    QLabel *passphraseStatus() const { return m_passphraseStatus; }
    QLineEdit *sftpStartDirectoryField() const { return m_sftpStartDirectoryField; }
    QLineEdit *postLoginCommandField() const { return m_postLoginCommandField; }
    QCheckBox *agentForwardingToggle() const { return m_agentForwardingToggle; }
    QCheckBox *colorizePromptToggle() const { return m_colorizePromptToggle; }
    QWidget *passwordSection() const { return m_passwordSection; }
    QWidget *privateKeySection() const { return m_keySection; }
    QWidget *passphraseSection() const { return m_passphraseSection; }
    QWidget *testResultLine() const { return m_resultLine; }
    QLabel *testResultLabel() const { return m_resultText; }
    QPushButton *testButton() const { return m_testButton; }
    QPushButton *saveButton() const { return m_saveButton; }
    QLabel *noRulesLabel() const { return m_noRulesLabel; }
    QPushButton *addTunnelButton() const { return m_addTunnelButton; }
    QPushButton *templateButton() const { return m_templateButton; }
    QList<TunnelRuleEditorRow *> tunnelRows() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *makeConnectionGroup();
    QWidget *makeAuthenticationGroup();
    QWidget *makeStartOptionsGroup();
    QWidget *makePortForwardingGroup();
    QWidget *makeResultLine();
    QWidget *makeBottomBar();

    // Save and test buttons, the authentication method's sections.
    void showDraftState();
    void showStoredSecretFlags();
    void showTestState();
    void rebuildTunnelRows();

    ProfileEditorModel *m_model;

    QLineEdit *m_nameField = nullptr;
    QLineEdit *m_hostField = nullptr;
    IntegerField *m_portField = nullptr;
    QLineEdit *m_usernameField = nullptr;
    QButtonGroup *m_methodGroup = nullptr;
    QWidget *m_passwordSection = nullptr;
    QLineEdit *m_passwordField = nullptr;
    QLabel *m_passwordStatus = nullptr;
    QWidget *m_keySection = nullptr;
    QLineEdit *m_keyPathField = nullptr;
    QWidget *m_passphraseSection = nullptr;
    QLineEdit *m_passphraseField = nullptr;
    QLabel *m_passphraseStatus = nullptr;
    QLineEdit *m_sftpStartDirectoryField = nullptr;
    QLineEdit *m_postLoginCommandField = nullptr;
    QCheckBox *m_agentForwardingToggle = nullptr;
    QCheckBox *m_colorizePromptToggle = nullptr;
    QVBoxLayout *m_tunnelRowsLayout = nullptr;
    QLabel *m_noRulesLabel = nullptr;
    QPushButton *m_addTunnelButton = nullptr;
    QPushButton *m_templateButton = nullptr;
    QWidget *m_resultLine = nullptr;
    QLabel *m_resultIcon = nullptr;
    QLabel *m_resultText = nullptr;
    QPushButton *m_testButton = nullptr;
    QProgressBar *m_testProgress = nullptr;
    QPushButton *m_saveButton = nullptr;
};
