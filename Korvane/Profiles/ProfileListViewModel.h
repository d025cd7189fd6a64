#pragma once

#include "Korvane/Profiles/AppAlert.h"
#include "Korvane/Profiles/SSHProfile.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class KeychainService;
class ProfileStore;

// The user's profile list while Korvane runs: the profiles, the selection, the sidebar's search text and the
// alert the main window shows. It creates, saves, duplicates and deletes profiles, keeps their secrets in the
// keyring and hands every change of the list to the profile store for a debounced write.
//
// Lives on the GUI thread; only `flush()` and `flushAndWait()` may be called from any thread. Loading starts at
// construction; an operation that changes the list before the loaded list has arrived first waits for it, so
// early edits land on top of the stored profiles instead of being replaced by them.
class ProfileListViewModel : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    // The application's list, stored in "profiles.json" in the data folder.
    explicit ProfileListViewModel(std::shared_ptr<KeychainService> keychainService, QObject *parent = nullptr);
    // Takes `store` over and starts loading from it; `clock` gives "now" for the profiles' dates.
    ProfileListViewModel(std::shared_ptr<KeychainService> keychainService, std::unique_ptr<ProfileStore> store,
                         Clock clock, QObject *parent = nullptr);
    // Writes a change that is still waiting for its debounce delay.
    ~ProfileListViewModel() override;

    const QList<SSHProfile> &profiles() const { return m_profiles; }
    const QString &searchText() const { return m_searchText; }
    const std::optional<QUuid> &selectedProfileID() const { return m_selectedProfileID; }
    const std::optional<AppAlert> &alert() const { return m_alert; }

    void setSearchText(const QString &text);
    void setSelectedProfileID(const std::optional<QUuid> &id);
    // The main window clears the alert when the user dismisses it.
    void setAlert(const std::optional<AppAlert> &alert);

    // The first profile with the selected id; nothing when none is selected or no profile has that id.
    std::optional<SSHProfile> selectedProfile() const;
    // The profiles whose name, host or user name contains the trimmed search text, ignoring case; all of them
    // when the trimmed text is empty.
    QList<SSHProfile> filteredProfiles() const;
    // Whether the stored list has arrived (or failed to load).
    bool hasLoaded() const { return m_loadApplied; }

    const std::shared_ptr<KeychainService> &keychainService() const { return m_keychainService; }
    const QString &storeURL() const;

    // Appends and selects a new profile named "Neues Profil" (or "Neues Profil 2", 3, … when taken).
    void addProfile();
    // Stores the editor's profile with its secrets: a password or passphrase counts as given when present and
    // not empty. A keyring error sets the alert "Schlüsselbund-Fehler" and leaves the list unchanged.
    void save(SSHProfile profile, const std::optional<QString> &password, const std::optional<QString> &passphrase);
    // Appends and selects a copy of the selected profile; its secrets are not copied.
    void duplicateSelectedProfile();
    // Removes the profile and its keyring items. A keyring error sets the alert; the profile goes all the same.
    void deleteProfile(const SSHProfile &profile);
    void addBookmark(const QString &path, const QUuid &profileID);
    void removeBookmark(const QString &path, const QUuid &profileID);
    // Counts a connection and sets its time; `updatedAt` stays.
    void recordConnection(const QUuid &profileID);
    // Whether the keyring holds the secret (an empty one counts); a keyring error answers false.
    bool hasStoredPassword(const QUuid &profileID) const;
    bool hasStoredPassphrase(const QUuid &profileID) const;

    // Writes the pending list now; the future finishes when the write has finished or failed. Needs nothing of
    // the GUI thread, so the GUI thread may block on it.
    QFuture<void> flush();
    // `flush()` and wait at most `limit`; false when the write had not finished by then.
    bool flushAndWait(std::chrono::milliseconds limit);

Q_SIGNALS:
    void profilesChanged();
    void searchTextChanged();
    void selectedProfileIDChanged();
    void alertChanged();
    // The stored list has been applied, or loading failed and the alert says why.
    void loadFinished();

private:
    void applyLoadResult();
    void settleLoad();
    // Publishes a change of the list and hands the whole list to the store.
    void profilesDidChange();
    SSHProfile *profileWithID(const QUuid &id);
    QString makeUniqueNewProfileName() const;
    void storeSecrets(const SSHProfile &profile, const std::optional<QString> &password,
                      const std::optional<QString> &passphrase);
    bool hasStoredSecret(const QString &account) const;
    void showAlert(const QString &title, const QString &message);

    std::shared_ptr<KeychainService> m_keychainService;
    std::unique_ptr<ProfileStore> m_store;
    Clock m_clock;
    QList<SSHProfile> m_profiles;
    QString m_searchText;
    std::optional<QUuid> m_selectedProfileID;
    std::optional<AppAlert> m_alert;
    QFuture<QList<SSHProfile>> m_load;
    QFutureWatcher<QList<SSHProfile>> m_loadWatcher;
    bool m_loadApplied = false;
};
