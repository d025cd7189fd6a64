#pragma once

#include "Korvane/Profiles/SSHProfile.h"
#include "Korvane/Profiles/TunnelTemplate.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

// Qt 6.4's moc cannot parse the coroutine headers; it needs none of these declarations.
#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

class HostKeyVerificationService;
class ProfileListViewModel;

// What the profile editor edits, without widgets: a working copy of one profile (the draft), tunnel rules included,
// the password and passphrase typed since the last save, whether secrets are stored, and the connection test. Only
// save() hands the draft and the typed secrets to the save handler; stored secrets are never read, only whether one
// is stored. The connection test scans the draft's host keys and reports what it found; it stores and trusts nothing.
class ProfileEditorModel : public QObject {
    Q_OBJECT

public:
    using SaveHandler = std::function<void(const SSHProfile &draft, const std::optional<QString> &password,
                                           const std::optional<QString> &passphrase)>;

    // The connection test runs `scannerPath` (AppPaths::sshKeyscanExecutable() when empty) through a verification
    // service of the model's own.
    ProfileEditorModel(ProfileListViewModel *profileList, const SSHProfile &profile, SaveHandler onSave,
                       const QString &scannerPath = QString(), QObject *parent = nullptr);
    ~ProfileEditorModel() override;

    const SSHProfile &profile() const { return m_profile; }
    const SSHProfile &draft() const { return m_draft; }
    // Changes the draft; tunnel rules change through the calls below.
    void editDraft(const std::function<void(SSHProfile &)> &change);
    void setPassword(const QString &password) { m_password = password; }
    void setPassphrase(const QString &passphrase) { m_passphrase = passphrase; }

    // A rule with the defaults of a new one, or one made from a template.
    void addTunnelRule();
    void addTunnelRule(TunnelTemplate tunnelTemplate);
    void updateTunnelRule(const TunnelRule &rule);
    void deleteTunnelRule(const QUuid &ruleID);

    bool canSave() const { return m_draft.isValid(); }
    bool canTest() const { return !m_isTesting && !m_draft.host.trimmed().isEmpty(); }

    bool hasStoredPassword() const { return m_hasStoredPassword; }
    bool hasStoredPassphrase() const { return m_hasStoredPassphrase; }
    void refreshStoredSecretFlags();

    bool isTesting() const { return m_isTesting; }
    const std::optional<QString> &testResultText() const { return m_testResultText; }
    bool testResultIsError() const { return m_testResultIsError; }
    // Never throws; returns at once for a blank host or while a test runs. A port outside 1-65535 is tested as 22.
    QCoro::Task<void> testConnection();

    // Hands the draft and the typed secrets (none when nothing was typed) to the save handler, then forgets the
    // typed secrets. Nothing happens for a draft that cannot be saved.
    void save();

Q_SIGNALS:
    void draftChanged();
    // Rules were added or deleted (editing one changes only the draft).
    void tunnelRulesChanged();
    void storedSecretFlagsChanged();
    void testStateChanged();
    void typedSecretsCleared();

private:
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
    // Shared with a running test, which may outlive the model.
    std::shared_ptr<HostKeyVerificationService> m_reachabilityProbe;
};
