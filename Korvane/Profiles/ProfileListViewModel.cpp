/*
 * Holds the in-memory profile list behind the profile view. Loading starts on construction through
 * ProfileStore, and every mutating call first settles that load, so the loaded list is applied
 * before the change lands on it. Each change emits profilesChanged and hands a snapshot to the
 * store. Passwords and passphrases go to the KeychainService under per-profile accounts, and
 * keychain failures become an alert. The selection, search text and alert setters emit only when
 * the value really changes.
 */
#include "Korvane/Profiles/ProfileListViewModel.h"

#include "Korvane/Platform/AppError.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Platform/SecretWipe.h"
#include "Korvane/Profiles/IsoDate.h"
#include "Korvane/Profiles/KeychainService.h"
#include "Korvane/Profiles/ProfileStore.h"
#include "Korvane/Profiles/ProfilesTexts.h"

#include <QSemaphore>
#include <exception>

namespace {

// AppError types supply their user-facing text; any other exception falls back to what(), read as
// UTF-8.
QString localizedDescription(const std::exception &error)
{
    if (const auto *appError = dynamic_cast<const AppError *>(&error))
        return appError->errorDescription();
    return QString::fromUtf8(error.what());
}

bool isGiven(const std::optional<QString> &secret)
{
    // An empty string counts as not given, so saving with an empty field keeps the stored secret
    // instead of overwriting it.
    return secret && !secret->isEmpty();
}

} // namespace

ProfileListViewModel::ProfileListViewModel(std::shared_ptr<KeychainService> keychainService, QObject *parent)
    : ProfileListViewModel(std::move(keychainService), std::make_unique<ProfileStore>(ProfileStore::defaultStoreURL()),
                           IsoDate::now, parent)
{}

ProfileListViewModel::ProfileListViewModel(std::shared_ptr<KeychainService> keychainService,
                                           std::unique_ptr<ProfileStore> store, Clock clock, QObject *parent)
    : QObject(parent)
    , m_keychainService(std::move(keychainService))
    , m_store(std::move(store))
    , m_clock(std::move(clock))
{
    // Connected before setFuture, so the watcher's finished signal cannot be missed.
    connect(&m_loadWatcher, &QFutureWatcherBase::finished, this, &ProfileListViewModel::applyLoadResult);
    m_load = m_store->load();
    m_loadWatcher.setFuture(m_load);
}

ProfileListViewModel::~ProfileListViewModel() = default;

const QString &ProfileListViewModel::storeURL() const
{
    return m_store->storeURL();
}

void ProfileListViewModel::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    Q_EMIT searchTextChanged();
}

void ProfileListViewModel::setSelectedProfileID(const std::optional<QUuid> &id)
{
    if (id == m_selectedProfileID)
        return;
    m_selectedProfileID = id;
    Q_EMIT selectedProfileIDChanged();
}

void ProfileListViewModel::setAlert(const std::optional<AppAlert> &alert)
{
    if (alert == m_alert)
        return;
    m_alert = alert;
    Q_EMIT alertChanged();
}

std::optional<SSHProfile> ProfileListViewModel::selectedProfile() const
{
    if (!m_selectedProfileID)
        return std::nullopt;
    for (const SSHProfile &profile : m_profiles) {
        if (profile.id == *m_selectedProfileID)
            return profile;
    }
    return std::nullopt;
}

QList<SSHProfile> ProfileListViewModel::filteredProfiles() const
{
    const QString query = m_searchText.trimmed();
    // A blank or whitespace-only query returns every profile. Otherwise a profile matches when its
    // name, host or username contains the query, ignoring case.
    if (query.isEmpty())
        return m_profiles;
    QList<SSHProfile> matches;
    for (const SSHProfile &profile : m_profiles) {
        if (profile.name.contains(query, Qt::CaseInsensitive) || profile.host.contains(query, Qt::CaseInsensitive) ||
            profile.username.contains(query, Qt::CaseInsensitive))
            matches.append(profile);
    }
    return matches;
}

void ProfileListViewModel::addProfile()
{
    // Without this call, a load finishing later would replace the list and drop the new profile.
    settleLoad();
    // The timestamp comes from the injected clock, which is IsoDate::now unless another clock was
    // passed in.
    const SSHProfile profile = SSHProfile::make(makeUniqueNewProfileName(), m_clock());
    m_profiles.append(profile);
    setSelectedProfileID(profile.id);
    profilesDidChange();
}

void ProfileListViewModel::save(SSHProfile profile, const std::optional<QString> &password,
                                const std::optional<QString> &passphrase)
{
    settleLoad();
    profile.updatedAt = m_clock();
    try {
        // Secrets are stored first. If the keychain throws, an alert is shown and the list and
        // selection stay unchanged.
        storeSecrets(profile, password, passphrase);
    } catch (const std::exception &error) {
        showAlert(ProfilesTexts::keychainErrorTitle(), localizedDescription(error));
        return;
    }
    // An existing id is replaced in place and keeps its position; a new id is appended.
    if (SSHProfile *stored = profileWithID(profile.id))
        *stored = profile;
    else
        m_profiles.append(profile);
    setSelectedProfileID(profile.id);
    profilesDidChange();
}

void ProfileListViewModel::duplicateSelectedProfile()
{
    settleLoad();
    const std::optional<SSHProfile> selected = selectedProfile();
    if (!selected)
        return;
    const SSHProfile copy = selected->duplicated(m_clock());
    m_profiles.append(copy);
    setSelectedProfileID(copy.id);
    profilesDidChange();
}

void ProfileListViewModel::deleteProfile(const SSHProfile &profile)
{
    settleLoad();
    const QUuid id = profile.id;
    // A keychain failure is shown but does not stop the deletion; the profile is removed from the
    // list either way.
    try {
        m_keychainService->deleteSecret(KeychainService::passwordAccount(id));
        m_keychainService->deleteSecret(KeychainService::passphraseAccount(id));
    } catch (const std::exception &error) {
        showAlert(ProfilesTexts::keychainErrorTitle(), localizedDescription(error));
    }
    m_profiles.removeIf([&](const SSHProfile &candidate) { return candidate.id == id; });
    // Deleting the selected profile moves the selection to the first remaining profile, or clears
    // it when none remain.
    if (m_selectedProfileID == id)
        setSelectedProfileID(m_profiles.isEmpty() ? std::nullopt : std::optional<QUuid>(m_profiles.first().id));
    profilesDidChange();
}

void ProfileListViewModel::addBookmark(const QString &path, const QUuid &profileID)
{
    settleLoad();
    // Paths are trimmed and compared exactly. A blank path, an unknown profile or a bookmark that
    // is already present changes nothing.
    const QString bookmark = path.trimmed();
    if (bookmark.isEmpty())
        return;
    SSHProfile *profile = profileWithID(profileID);
    if (!profile || profile->remoteBookmarks.contains(bookmark))
        return;
    profile->remoteBookmarks.append(bookmark);
    profile->updatedAt = m_clock();
    profilesDidChange();
}

void ProfileListViewModel::removeBookmark(const QString &path, const QUuid &profileID)
{
    settleLoad();
    SSHProfile *profile = profileWithID(profileID);
    if (!profile)
        return;
    // removeAll uses the path as given, untrimmed. The timestamp update and the save happen
    // whether or not a bookmark matched.
    profile->remoteBookmarks.removeAll(path);
    profile->updatedAt = m_clock();
    profilesDidChange();
}

void ProfileListViewModel::recordConnection(const QUuid &profileID)
{
    settleLoad();
    SSHProfile *profile = profileWithID(profileID);
    if (!profile)
        return;
    profile->lastConnectedAt = m_clock();
    profile->connectionCount += 1;
    profilesDidChange();
}

bool ProfileListViewModel::hasStoredPassword(const QUuid &profileID) const
{
    return hasStoredSecret(KeychainService::passwordAccount(profileID));
}

bool ProfileListViewModel::hasStoredPassphrase(const QUuid &profileID) const
{
    return hasStoredSecret(KeychainService::passphraseAccount(profileID));
}

QFuture<void> ProfileListViewModel::flush()
{
    return m_store->flush();
}

bool ProfileListViewModel::flushAndWait(std::chrono::milliseconds limit)
{
    // The semaphore is released on the store's thread, so this wait needs no event loop of the calling thread.
    const auto written = std::make_shared<QSemaphore>();
    // Launch::Sync runs the continuation on the thread that completes the flush. The result is
    // false when the flush did not finish within limit.
    flush().then(QtFuture::Launch::Sync, [written] { written->release(); });
    return written->tryAcquire(1, int(limit.count()));
}

void ProfileListViewModel::applyLoadResult()
{
    // This guard makes the method run once. After settleLoad has applied the result, the watcher's
    // later finished signal does nothing and cannot replace changes made since.
    if (m_loadApplied)
        return;
    m_loadApplied = true;
    try {
        // result() rethrows the load's exception, and the list then stays empty. loadFinished is
        // emitted in both cases.
        m_profiles = m_load.result();
        setSelectedProfileID(m_profiles.isEmpty() ? std::nullopt : std::optional<QUuid>(m_profiles.first().id));
        Q_EMIT profilesChanged();
    } catch (const std::exception &error) {
        const QString description = localizedDescription(error);
        showAlert(ProfilesTexts::loadFailedTitle(), description);
        Logger::profiles().error(QStringLiteral("Failed to load profiles: %1").arg(description));
    }
    Q_EMIT loadFinished();
}

void ProfileListViewModel::settleLoad()
{
    if (m_loadApplied)
        return;
    // Loading runs on the store's thread, so waiting here cannot stall it. The loaded list is applied first;
    // the caller's change then lands on top of it.
    try {
        m_load.waitForFinished();
    } catch (...) {
        // The same error is reported when the result is applied.
    }
    applyLoadResult();
}

void ProfileListViewModel::profilesDidChange()
{
    Q_EMIT profilesChanged();
    // Handed over at once (not through the event loop) so that snapshots reach the store in order and a change
    // made just before quitting is already there when the final flush runs.
    m_store->schedule(m_profiles);
}

SSHProfile *ProfileListViewModel::profileWithID(const QUuid &id)
{
    for (SSHProfile &profile : m_profiles) {
        if (profile.id == id)
            return &profile;
    }
    return nullptr;
}

QString ProfileListViewModel::makeUniqueNewProfileName() const
{
    const auto taken = [this](const QString &name) {
        return std::any_of(m_profiles.cbegin(), m_profiles.cend(),
                           [&](const SSHProfile &profile) { return profile.name == name; });
    };
    const QString base = ProfilesTexts::newProfileName();
    if (!taken(base))
        return base;
    // When the base name is taken, numbering starts at 2: with the base and "base 2" taken, the
    // result is "base 3". Names compare exactly, case included.
    for (qint64 number = 2;; ++number) {
        const QString candidate = base + QLatin1Char(' ') + QString::number(number);
        if (!taken(candidate))
            return candidate;
    }
}

void ProfileListViewModel::storeSecrets(const SSHProfile &profile, const std::optional<QString> &password,
                                        const std::optional<QString> &passphrase)
{
    const QString passwordAccount = KeychainService::passwordAccount(profile.id);
    const QString passphraseAccount = KeychainService::passphraseAccount(profile.id);
    // For each method, the secret it uses is written only when given, and the accounts it does not
    // use are deleted; privateKey uses neither. A secret that was not given keeps whatever is
    // already stored.
    switch (profile.authenticationMethod) {
    case AuthenticationMethod::password:
        if (isGiven(password))
            m_keychainService->setSecret(*password, passwordAccount);
        m_keychainService->deleteSecret(passphraseAccount);
        break;
    case AuthenticationMethod::privateKey:
        m_keychainService->deleteSecret(passwordAccount);
        m_keychainService->deleteSecret(passphraseAccount);
        break;
    case AuthenticationMethod::privateKeyWithPassphrase:
        if (isGiven(passphrase))
            m_keychainService->setSecret(*passphrase, passphraseAccount);
        m_keychainService->deleteSecret(passwordAccount);
        break;
    }
}

bool ProfileListViewModel::hasStoredSecret(const QString &account) const
{
    try {
        std::optional<QString> secret = m_keychainService->secret(account);
        if (!secret)
            return false;
        // Only the answer is needed: wipe the copy that reached us.
        wipeSecret(*secret);
        return true;
    } catch (const std::exception &) {
        // Any keychain exception counts as no stored secret, so the flag queries never throw.
        return false;
    }
}

void ProfileListViewModel::showAlert(const QString &title, const QString &message)
{
    setAlert(AppAlert::make(title, message));
}
