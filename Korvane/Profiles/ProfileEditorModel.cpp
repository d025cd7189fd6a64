/*
 * Holds a profile's editable draft next to the untouched original, the secrets typed since the
 * last save and the state of an asynchronous connection test. Edits change the draft and emit
 * draftChanged, plus tunnelRulesChanged when rules are added or deleted. Save passes the draft and
 * the non-empty typed secrets to the handler, clears the typed secrets and re-reads the
 * stored-secret flags from the profile list. The test runs a host-key probe through a shared
 * service and turns its answer into a result text.
 */
#include "Korvane/Profiles/ProfileEditorModel.h"

#include "Korvane/Platform/AppPaths.h"
#include "Korvane/Platform/PortRange.h"
#include "Korvane/Profiles/HostKeyVerificationService.h"
#include "Korvane/Profiles/ProfileListViewModel.h"
#include "Korvane/Profiles/ProfilesTexts.h"

#include <QPointer>

// The draft and the original start as copies of the same profile. The probe's service gets a
// KnownHostsService at the default store path.
ProfileEditorModel::ProfileEditorModel(ProfileListViewModel *profileList, const SSHProfile &profile, SaveHandler onSave,
                                       const QString &scannerPath, QObject *parent)
    : QObject(parent)
    , m_profileList(profileList)
    , m_profile(profile)
    , m_onSave(std::move(onSave))
    , m_draft(profile)
    , m_reachabilityProbe(std::make_shared<HostKeyVerificationService>(
          KnownHostsService(), scannerPath.isEmpty() ? AppPaths::sshKeyscanExecutable() : scannerPath))
{}

ProfileEditorModel::~ProfileEditorModel() = default;

void ProfileEditorModel::editDraft(const std::function<void(SSHProfile &)> &change)
{
    change(m_draft);
    Q_EMIT draftChanged();
}

void ProfileEditorModel::addTunnelRule()
{
    TunnelRule rule;
    rule.name = ProfilesTexts::newTunnelName();
    rule.localPort = 8080;
    rule.targetHost = QStringLiteral("127.0.0.1");
    rule.targetPort = 80;
    rule.isEnabled = false;
    m_draft.tunnelRules.append(rule);
    Q_EMIT tunnelRulesChanged();
    Q_EMIT draftChanged();
}

void ProfileEditorModel::addTunnelRule(TunnelTemplate tunnelTemplate)
{
    m_draft.tunnelRules.append(TunnelTemplates::makeRule(tunnelTemplate));
    Q_EMIT tunnelRulesChanged();
    Q_EMIT draftChanged();
}

void ProfileEditorModel::updateTunnelRule(const TunnelRule &rule)
{
    // Every rule with the matching id is replaced. An unknown id changes nothing, but draftChanged
    // is still emitted.
    for (TunnelRule &stored : m_draft.tunnelRules) {
        if (stored.id == rule.id)
            stored = rule;
    }
    Q_EMIT draftChanged();
}

void ProfileEditorModel::deleteTunnelRule(const QUuid &ruleID)
{
    m_draft.tunnelRules.removeIf([&](const TunnelRule &rule) { return rule.id == ruleID; });
    Q_EMIT tunnelRulesChanged();
    Q_EMIT draftChanged();
}

void ProfileEditorModel::refreshStoredSecretFlags()
{
    m_hasStoredPassword = m_profileList->hasStoredPassword(m_draft.id);
    m_hasStoredPassphrase = m_profileList->hasStoredPassphrase(m_draft.id);
    Q_EMIT storedSecretFlagsChanged();
}

QCoro::Task<void> ProfileEditorModel::testConnection()
{
    const QString host = m_draft.host.trimmed();
    if (host.isEmpty() || m_isTesting)
        co_return;
    const qint64 port = PortRange::contains(m_draft.port) ? m_draft.port : 22;
    // This is set before the first suspension, so a second call made during the probe returns at
    // once.
    m_isTesting = true;
    m_testResultText.reset();
    Q_EMIT testStateChanged();

    const QPointer<ProfileEditorModel> self(this);
    // The local copy keeps the service alive across the await even if the model, and with it
    // m_reachabilityProbe, is destroyed meanwhile. In that case self turns null and the result is
    // dropped.
    const std::shared_ptr<HostKeyVerificationService> probe = m_reachabilityProbe;
    const ReachabilityProbeResult result = co_await probe->probe(host, port);
    if (!self)
        co_return;

    if (result.kind == ReachabilityProbeResult::Kind::success) {
        // On success the text is the reachable prefix, then the key types joined by ", " (or the
        // no-key-types text), then the fingerprint. On failure the probe's message is shown as an
        // error.
        const QString keyTypes =
            result.keyTypes.isEmpty() ? ProfilesTexts::noKeyTypes() : result.keyTypes.join(QStringLiteral(", "));
        self->m_testResultIsError = false;
        self->m_testResultText =
            ProfilesTexts::reachablePrefix() + keyTypes + ProfilesTexts::primaryFingerprintInfix() + result.fingerprint;
    } else {
        self->m_testResultIsError = true;
        self->m_testResultText = result.message;
    }
    self->m_isTesting = false;
    Q_EMIT self->testStateChanged();
}

void ProfileEditorModel::save()
{
    if (!canSave())
        return;
    const std::optional<QString> password = m_password.isEmpty() ? std::nullopt : std::optional<QString>(m_password);
    const std::optional<QString> passphrase =
        m_passphrase.isEmpty() ? std::nullopt : std::optional<QString>(m_passphrase);
    // The handler may end the model's owner.
    const QPointer<ProfileEditorModel> self(this);
    m_onSave(m_draft, password, passphrase);
    if (!self)
        return;
    m_password.clear();
    m_passphrase.clear();
    Q_EMIT typedSecretsCleared();
    // The flags are re-read after the handler has run, so they show what it stored or deleted.
    refreshStoredSecretFlags();
}
