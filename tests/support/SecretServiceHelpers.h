#pragma once

// Direct access to the private test keyring, past Korvane's own keyring code: to look at items as another
// program sees them and to put the keyring into states a test needs.
#include <QByteArray>
#include <QString>
#include <libsecret/secret.h>
#include <stdexcept>

namespace SecretServiceHelpers {

inline const SecretSchema *schema()
{
    static const SecretSchema schema = {"org.vantrel.Korvane.TestHelper",
                                        SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
    return &schema;
}

inline void check(GError *error, const char *what)
{
    if (error) {
        const std::string message = std::string(what) + ": " + error->message;
        g_error_free(error);
        throw std::runtime_error(message);
    }
}

inline SecretService *service()
{
    GError *error = nullptr;
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    check(error, "secret_service_get_sync");
    return service;
}

inline GHashTable *attributes(const QString &service, const QString &account)
{
    return secret_attributes_build(schema(), "service", service.toUtf8().constData(), "account",
                                   account.toUtf8().constData(), nullptr);
}

struct ItemInfo {
    QString label;
    bool locked = false;
};

// Every item with this service and account, locked ones included.
inline QList<ItemInfo> items(const QString &serviceName, const QString &account)
{
    GError *error = nullptr;
    SecretService *connection = service();
    GHashTable *query = attributes(serviceName, account);
    GList *found = secret_service_search_sync(connection, schema(), query, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(query);
    g_object_unref(connection);
    check(error, "secret_service_search_sync");
    QList<ItemInfo> result;
    for (GList *node = found; node; node = node->next) {
        auto *item = static_cast<SecretItem *>(node->data);
        gchar *label = secret_item_get_label(item);
        result.append({QString::fromUtf8(label), bool(secret_item_get_locked(item))});
        g_free(label);
    }
    g_list_free_full(found, g_object_unref);
    return result;
}

// Writes raw bytes as another program would.
inline void storeBytes(const QString &serviceName, const QString &account, const QByteArray &bytes)
{
    GError *error = nullptr;
    SecretService *connection = service();
    GHashTable *query = attributes(serviceName, account);
    SecretValue *value = secret_value_new(bytes.constData(), bytes.size(), "application/octet-stream");
    secret_service_store_sync(connection, schema(), query, SECRET_COLLECTION_DEFAULT, "outside", value, nullptr,
                              &error);
    secret_value_unref(value);
    g_hash_table_unref(query);
    g_object_unref(connection);
    check(error, "secret_service_store_sync");
}

// Locks the default collection; gnome-keyring does that without asking anyone.
inline void lockDefaultCollection()
{
    GError *error = nullptr;
    SecretService *connection = service();
    SecretCollection *collection = secret_collection_for_alias_sync(connection, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &error);
    check(error, "secret_collection_for_alias_sync");
    if (!collection)
        throw std::runtime_error("no default collection");
    GList *objects = g_list_append(nullptr, collection);
    secret_service_lock_sync(connection, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(connection);
    check(error, "secret_service_lock_sync");
}

// Makes every later connection attempt of this process fail, as on a desktop without a session bus. Must run
// before anything in the process has touched D-Bus.
inline void removeSessionBus()
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/korvane-test-bus");
}

} // namespace SecretServiceHelpers
