// SPDX-License-Identifier: GPL-3.0-or-later
// Share passwords through libsecret.
//
// GNOME's entries use the compatibility schema "org.gnome.keyring.NetworkPassword"
// (string attributes user, server, domain, protocol, object, authtype; integer port),
// object being the share. The program's own entries have the same attributes under a
// schema of its own, so GNOME's file manager never mistakes one for its own.
#include "share_keyring.h"

#include "share_name.h"

#undef signals // GLib's headers use the name Qt defines as a macro
#include <libsecret/secret.h>

#include <QByteArray>
#include <QStringList>

namespace platform {
namespace {

// Looks up and stores SMB share passwords in the Secret Service through blocking libsecret calls.
// find() runs searchSchema() for each spelling of the server's name under both the program's own
// schema and the compatibility one; these runs share one Candidate, which is replaced only by an
// entry that rankOf() rates higher. remember() writes under the own schema with the server in
// lower case, a spelling that find() always covers. Nothing is cached between calls.
const SecretSchema &ownSchema()
{
    static const SecretSchema schema = {
        "jp.zepachat.SharePassword",
        SECRET_SCHEMA_NONE,
        {
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"domain", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"protocol", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"object", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"port", SECRET_SCHEMA_ATTRIBUTE_INTEGER},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return schema;
}

// A missing attribute and an empty one both come back empty, so callers treat them alike. The text
// is copied and outlives the table.
QString attribute(GHashTable *attributes, const char *name)
{
    const auto *value = static_cast<const char *>(g_hash_table_lookup(attributes, name));
    return value == nullptr ? QString() : QString::fromUtf8(value);
}

struct Candidate
{
    // Starts below the lowest fitting rank, 0, so a plain entry for the whole server still wins
    // over nothing, and find() can tell that nothing was found.
    int rank = -1; // higher is better
    ShareCredentials credentials;
};

// How well an entry fits: this share before the whole server, this port before none.
int rankOf(GHashTable *attributes, const ShareAddress &address)
{
    const QString object = attribute(attributes, "object");
    const QString port = attribute(attributes, "port");
    // A matching share counts 2 and a matching port 1, so the share outweighs the port: 3 for
    // both, 2 for the share alone, 1 for the port alone, 0 for a whole server. An entry for
    // another share or port gives -1 and is never taken.
    int rank = 0;
    if (!object.isEmpty()) {
        if (object.compare(address.share, Qt::CaseInsensitive) != 0)
            return -1;
        rank += 2;
    }
    const int wanted = address.port;
    // The port arrives as decimal text. When the default port is wanted (0), an entry for 445,
    // SMB's usual port, fits but one for 139 does not; an entry with no port or "0" fits any.
    if (!port.isEmpty() && port != u"0" && port.toInt() != wanted && !(wanted == 0 && port == u"445"))
        return -1;
    if (!port.isEmpty() && port != u"0")
        rank += 1;
    return rank;
}

void searchSchema(const SecretSchema *schema, const ShareAddress &address, const QString &spelling,
                  Candidate &best)
{
    // The table has no free functions and only borrows its keys and values, so `server` must live
    // until the search is done.
    GHashTable *query = g_hash_table_new(g_str_hash, g_str_equal);
    const QByteArray server = spelling.toUtf8();
    g_hash_table_insert(query, const_cast<char *>("server"), const_cast<char *>(server.constData()));
    g_hash_table_insert(query, const_cast<char *>("protocol"), const_cast<char *>("smb"));
    GError *error = nullptr;
    // Asks for every match instead of the first, with the passwords loaded in the same call.
    // Unlocking is not requested, so locked entries are skipped below and the user sees no prompt.
    const auto flags = SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS);
    GList *items = secret_service_search_sync(nullptr, schema, query, flags, nullptr, &error);
    g_hash_table_unref(query);
    if (error != nullptr) {
        g_error_free(error);
        return;
    }
    for (GList *item = items; item != nullptr; item = item->next) {
        auto *secretItem = static_cast<SecretItem *>(item->data);
        if (secret_item_get_locked(secretItem))
            continue;
        GHashTable *attributes = secret_item_get_attributes(secretItem);
        const int rank = rankOf(attributes, address);
        SecretValue *secret = secret_item_get_secret(secretItem);
        // Strictly greater, so among equal fits the first found stays: the spelling as given
        // before lower case, and the own schema before the other.
        if (rank > best.rank && secret != nullptr) {
            best.rank = rank;
            best.credentials.source = ShareCredentials::Source::Keyring;
            best.credentials.user = attribute(attributes, "user");
            best.credentials.domain = attribute(attributes, "domain");
            best.credentials.password = QString::fromUtf8(secret_value_get_text(secret));
        }
        if (secret != nullptr)
            secret_value_unref(secret);
        g_hash_table_unref(attributes);
    }
    g_list_free_full(items, g_object_unref);
}

class SecretServiceKeyring final : public ShareKeyring
{
public:
    std::optional<ShareCredentials> find(const ShareAddress &address) override
    {
        Candidate best;
        // The keyring matches attributes exactly; a server's name is the same in any case.
        QStringList spellings{address.server};
        if (address.server.toLower() != address.server)
            spellings << address.server.toLower();
        for (const QString &spelling : spellings) {
            searchSchema(&ownSchema(), address, spelling, best);
            searchSchema(secret_get_schema(SECRET_SCHEMA_TYPE_COMPAT_NETWORK), address, spelling,
                         best);
        }
        if (best.rank < 0)
            return std::nullopt;
        return best.credentials;
    }

    bool remember(const ShareAddress &address, const ShareCredentials &credentials) override
    {
        // The label is what a keyring manager shows to the user; find() does not search by it.
        const QByteArray label =
            QStringLiteral("ZepaChat: %1").arg(address.displayUrl()).toUtf8();
        const QByteArray password = credentials.password.toUtf8();
        GError *error = nullptr;
        // The attributes are name and value pairs closed by a null pointer, and their types must
        // agree with ownSchema(): `port` is passed as an int. The temporary UTF-8 strings live
        // until this blocking call returns. An entry with the same attributes is updated, not
        // doubled.
        const gboolean stored = secret_password_store_sync(
            &ownSchema(), SECRET_COLLECTION_DEFAULT, label.constData(), password.constData(),
            nullptr, &error, "user", credentials.user.toUtf8().constData(), "server",
            address.server.toLower().toUtf8().constData(), "domain",
            credentials.domain.toUtf8().constData(), "protocol", "smb", "object",
            address.share.toUtf8().constData(), "port", address.port, nullptr);
        if (error != nullptr)
            g_error_free(error);
        // A failure, such as a keyring that is not there, is told only as false; the error's text
        // is dropped.
        return stored != FALSE;
    }
};

} // namespace

std::unique_ptr<ShareKeyring> desktopKeyring()
{
    return std::make_unique<SecretServiceKeyring>();
}

} // namespace platform
