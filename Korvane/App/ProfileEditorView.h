#pragma once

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

class HostKeyVerificationService;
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

// The "Profileinstellungen" page: one profile as a form that edits a working copy (the draft), tunnel rules
// included. Only "Speichern" hands the draft and any newly typed password or passphrase to the save handler;
// stored secrets are never read into the form, only whether one is stored. "Verbindung testen" scans the
// draft's host keys and shows what it found; it stores and trusts nothing.
//
// The main window makes a new editor whenever another profile is selected, so an unsaved draft and typed
// secrets end with the editor.
class ProfileEditorView : public QWidget {
    Q_OBJECT

public:
    using SaveHandler = std::function<void(const SSHProfile &draft, const std::optional<QString> &password,
                                           const std::optional<QString> &passphrase)>;

    // The connection test runs `scannerPath` (AppPaths::sshKeyscanExecutable() when empty) through a
    // verification service of the editor's own.
    ProfileEditorView(ProfileListViewModel *profileList, const SSHProfile &profile, SaveHandler onSave,
                      const QString &scannerPath = QString(), QWidget *parent = nullptr);
    ~ProfileEditorView() override;

    const SSHProfile &profile() const { return m_profile; }
    const SSHProfile &draft() const { return m_draft; }
    bool hasStoredPassword() const { return m_hasStoredPassword; }
    bool hasStoredPassphrase() const { return m_hasStoredPassphrase; }
    bool isTesting() const { return m_isTesting; }
    const std::optional<QString> &testResultText() const { return m_testResultText; }
    bool testResultIsError() const { return m_testResultIsError; }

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

    void draftChanged();
    void showAuthenticationMethod();
    void showStoredSecretFlags();
    void showTestState();
    void rebuildTunnelRows();
    void updateTunnelRule(const TunnelRule &rule);
    void deleteTunnelRule(const QUuid &ruleID);

    ProfileListViewModel *m_profileList;
    const SSHProfile m_profile;
    SaveHandler m_onSave;
    SSHProfile m_draft;
    QString m_password;
    QString m_passphrase;
    bool m_hasStoredPassword = false;
    bool m_hasStoredPassphrase = false;
    bool m_isTesting = false;
    std::optional<QString> m_testResultText;
    bool m_testResultIsError = false;
    // Shared with a running test, which may outlive the editor.
    std::shared_ptr<HostKeyVerificationService> m_reachabilityProbe;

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
