/*
 * Keeps one secret per service and account pair in the Secret Service through libsecret's blocking
 * calls. Each public operation starts with findAccountItems, which connects, builds the two
 * attributes and searches. lookup reads the first unlocked item, store overwrites the first
 * unlocked item or creates one in the default collection, and remove deletes every item only when
 * none is locked. GLib objects, lists, tables, values and errors are held by owners that release
 * them on every return path.
 */
#include "Korvane/Platform/SecretStore.h"

#include <libsecret/secret.h>
#include <memory>
#include <optional>

namespace {

const SecretSchema *credentialSchema()
{
    // DONT_MATCH_NAME: items that another tool wrote with the same service and account (secret-tool, a
    // password manager) are the same secret to us.
    static const SecretSchema schema = {"org.vantrel.Korvane.Secret",
                                        SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
    return &schema;
}

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template<typename T> using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct ItemListFree {
    // Drops one reference on each item of the list and then frees the list's nodes.
    void operator()(GList *list) const { g_list_free_full(list, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

struct HashTableUnref {
    void operator()(GHashTable *table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

struct ValueUnref {
    // libsecret keeps secret values in non-pageable memory and wipes it when the last reference goes.
    void operator()(SecretValue *value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// Owns the GError that a libsecret call fills through out() and frees it at scope end; true means
// the call reported an error. status() reads m_error without a check, so callers test the slot
// first.
class ErrorSlot {
public:
    ErrorSlot() = default;
    ErrorSlot(const ErrorSlot &) = delete;
    ErrorSlot &operator=(const ErrorSlot &) = delete;
    ~ErrorSlot()
    {
        if (m_error)
            g_error_free(m_error);
    }

    GError **out() { return &m_error; }
    explicit operator bool() const { return m_error != nullptr; }

    SecretStore::Status status() const
    {
        SecretStore::Outcome outcome = SecretStore::Outcome::failed;
        // Locked item gives locked; a Secret Service missing from the bus (unknown service, or a
        // name nobody owns) gives unavailable; every other error is failed, keeping its code and
        // message.
        if (m_error->domain == SECRET_ERROR && m_error->code == SECRET_ERROR_IS_LOCKED)
            outcome = SecretStore::Outcome::locked;
        else if (m_error->domain == G_DBUS_ERROR &&
                 (m_error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || m_error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER))
            outcome = SecretStore::Outcome::unavailable;
        return {outcome, m_error->code, QString::fromUtf8(m_error->message)};
    }

private:
    GError *m_error = nullptr;
};

ObjectPtr<SecretService> connectService(SecretStore::Status &status)
{
    ErrorSlot error;
    ObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
    if (!service) {
        // Without a service the outcome is unavailable even when the error says otherwise or no
        // GError came back; the code and message are kept when there is one.
        status = error ? error.status() : SecretStore::Status{};
        status.outcome = SecretStore::Outcome::unavailable;
    }
    return service;
}

Attributes attributesFor(const QString &service, const QString &account)
{
    // The UTF-8 byte arrays keep the attribute text alive while secret_attributes_build reads it.
    const QByteArray serviceText = service.toUtf8();
    const QByteArray accountText = account.toUtf8();
    return Attributes(secret_attributes_build(credentialSchema(), "service", serviceText.constData(), "account",
                                              accountText.constData(), nullptr));
}

ItemList search(SecretService *service, GHashTable *attributes, SecretSearchFlags flags, SecretStore::Status &status)
{
    // SECRET_SEARCH_ALL without SECRET_SEARCH_UNLOCK: locked items are listed (and reported as locked) instead
    // of being left out silently or unlocked through a prompt.
    ErrorSlot error;
    ItemList items(secret_service_search_sync(service, credentialSchema(), attributes,
                                              SecretSearchFlags(SECRET_SEARCH_ALL | flags), nullptr, error.out()));
    // A search without error leaves status as it was, which findAccountItems reads as success.
    if (error)
        status = error.status();
    return items;
}

// Whether the collection that holds our items is locked. Not every Secret Service lists the items of a locked
// collection, so a search that finds nothing there proves nothing: it is reported as locked, never as absent.
bool defaultCollectionLocked(SecretService *service, SecretStore::Status &status)
{
    ErrorSlot error;
    ObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
    // The caller learns of the error from status; false here must not be read as unlocked without
    // checking it.
    if (error) {
        status = error.status();
        return false;
    }
    // Without a default collection there is nothing locked to report.
    return collection && secret_collection_get_locked(collection.get());
}

ValuePtr makeValue(QByteArrayView secret)
{
    // An empty view may carry no data pointer, so "" gives libsecret a valid one for length 0.
    return ValuePtr(secret_value_new(secret.isEmpty() ? "" : secret.data(), secret.size(), "text/plain"));
}

// The connection, the query and the items one account has: the start of every operation. Nothing when the
// connection or the search failed; `status` then says why.
struct AccountItems {
    ObjectPtr<SecretService> connection;
    Attributes attributes;
    ItemList items;
};

std::optional<AccountItems> findAccountItems(const QString &service, const QString &account, SecretSearchFlags flags,
                                             SecretStore::Status &status)
{
    AccountItems found;
    found.connection = connectService(status);
    if (!found.connection)
        return std::nullopt;
    found.attributes = attributesFor(service, account);
    found.items = search(found.connection.get(), found.attributes.get(), flags, status);
    // Only a search error ends here; an empty result (a null list) is still returned as found.
    if (status.outcome != SecretStore::Outcome::done)
        return std::nullopt;
    return found;
}

} // namespace

namespace SecretStore {

Status lookup(const QString &service, const QString &account, QByteArray &secret)
{
    Status status;
    const std::optional<AccountItems> found = findAccountItems(service, account, SECRET_SEARCH_LOAD_SECRETS, status);
    if (!found)
        return status;
    const ItemList &items = found->items;

    bool sawLocked = false;
    // The first unlocked item in the search's order wins when several match, including items
    // another tool wrote.
    for (GList *node = items.get(); node; node = node->next) {
        auto *item = static_cast<SecretItem *>(node->data);
        if (secret_item_get_locked(item)) {
            sawLocked = true;
            continue;
        }
        const ValuePtr value(secret_item_get_secret(item));
        // An unlocked item whose value did not load is unreadable, not absent.
        if (!value)
            return {Outcome::unreadable, 0, QString()};
        gsize length = 0;
        const gchar *data = secret_value_get(value.get(), &length);
        // The copy in `secret` is ordinary memory and outlives the value released at the end of
        // this scope.
        secret = QByteArray(data, qsizetype(length));
        return status;
    }
    // The collection is asked only when no locked item was seen; an error from it lands in status
    // and is returned next.
    if (sawLocked || defaultCollectionLocked(found->connection.get(), status))
        return {Outcome::locked, 0, QString()};
    if (status.outcome != Outcome::done)
        return status;
    return {Outcome::notFound, 0, QString()};
}

Status store(const QString &service, const QString &account, QByteArrayView secret)
{
    Status status;
    const std::optional<AccountItems> found = findAccountItems(service, account, SECRET_SEARCH_NONE, status);
    if (!found)
        return status;
    const ItemList &items = found->items;
    const ValuePtr value = makeValue(secret);

    // An existing item is overwritten in place, so the account never gets a second item; with
    // every item locked, nothing is created and the result is locked.
    if (items) {
        for (GList *node = items.get(); node; node = node->next) {
            auto *item = static_cast<SecretItem *>(node->data);
            if (secret_item_get_locked(item))
                continue;
            ErrorSlot error;
            if (!secret_item_set_secret_sync(item, value.get(), nullptr, error.out()))
                return error.status();
            return status;
        }
        return {Outcome::locked, 0, QString()};
    }

    // An empty search proves nothing in a locked collection, so no item is created there.
    if (defaultCollectionLocked(found->connection.get(), status))
        return {Outcome::locked, 0, QString()};
    if (status.outcome != Outcome::done)
        return status;
    // The account's text is the item's label that other tools show.
    const QByteArray label = account.toUtf8();
    ErrorSlot error;
    if (!secret_service_store_sync(found->connection.get(), credentialSchema(), found->attributes.get(),
                                   SECRET_COLLECTION_DEFAULT, label.constData(), value.get(), nullptr, error.out()))
        return error.status();
    return status;
}

Status remove(const QString &service, const QString &account)
{
    Status status;
    const std::optional<AccountItems> found = findAccountItems(service, account, SECRET_SEARCH_NONE, status);
    if (!found)
        return status;
    const ItemList &items = found->items;

    // Nothing to delete is success unless the collection is locked or asking for it failed.
    if (!items) {
        if (defaultCollectionLocked(found->connection.get(), status))
            return {Outcome::locked, 0, QString()};
        return status;
    }
    // Any locked item stops the removal before a single item is deleted.
    for (GList *node = items.get(); node; node = node->next) {
        if (secret_item_get_locked(static_cast<SecretItem *>(node->data)))
            return {Outcome::locked, 0, QString()};
    }
    for (GList *node = items.get(); node; node = node->next) {
        ErrorSlot error;
        // A failure stops at this item; the items before it are already deleted.
        if (!secret_item_delete_sync(static_cast<SecretItem *>(node->data), nullptr, error.out()))
            return error.status();
    }
    return status;
}

} // namespace SecretStore
