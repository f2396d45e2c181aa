// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of share passwords from the desktop's keyring, on a private Secret Service
// (with_keyring.sh: GNOME's keyring daemon on a session bus of its own) holding entries in
// the form GNOME's file manager stores them; and the chain of credentials that then
// reaches the password share without a question (tools/smb-share.sh run around it).
#include "share_connector.h"
#include "share_keyring.h"
#include "share_name.h"

#undef signals
#include <libsecret/secret.h>

#include <QFile>
#include <QTest>

namespace {

// Read once when the program starts. It is empty when the variable is not set, which the share
// test takes as no share to reach.
const QString ShareState = qEnvironmentVariable("ZEPA_SHARE_STATE");

// Gives an empty string for a missing file as well as an empty one, so the absence of the `skip`
// file reads as no reason to skip. Trimming keeps a newline at the end of the password file out of
// the password.
QString stateText(const QString &name)
{
    QFile file(ShareState + u'/' + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

// The schema libsecret keeps for network passwords in the older GNOME form, named
// org.gnome.keyring.NetworkPassword, the first name clearEntries() goes through.
const SecretSchema *gnomeSchema()
{
    return secret_get_schema(SECRET_SCHEMA_TYPE_COMPAT_NETWORK);
}

// An entry as GNOME's file manager keeps it: `object` empty for the whole server, `port`
// 0 for none.
bool storeGnomeEntry(const char *server, const char *share, int port, const QString &password)
{
    // The keys are literals and get no free function. The values are freed with g_free, so each
    // one put in must be an allocated copy, even a fixed text like "smb".
    GHashTable *attributes = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
    g_hash_table_insert(attributes, (gpointer) "user", g_strdup("nobody"));
    g_hash_table_insert(attributes, (gpointer) "domain", g_strdup("ZEPA"));
    g_hash_table_insert(attributes, (gpointer) "server", g_strdup(server));
    g_hash_table_insert(attributes, (gpointer) "protocol", g_strdup("smb"));
    g_hash_table_insert(attributes, (gpointer) "authtype", g_strdup("NTLM"));
    // The attribute is left out, not stored as an empty text: an entry for the whole server has no
    // `object` at all, and likewise one for no particular port has no `port`.
    if (share[0] != 0)
        g_hash_table_insert(attributes, (gpointer) "object", g_strdup(share));
    if (port != 0)
        g_hash_table_insert(attributes, (gpointer) "port", g_strdup_printf("%d", port));
    GError *error = nullptr;
    const QByteArray bytes = password.toUtf8();
    const gboolean stored =
        secret_password_storev_sync(gnomeSchema(), attributes, SECRET_COLLECTION_DEFAULT,
                                    "smb password", bytes.constData(), nullptr, &error);
    g_hash_table_unref(attributes);
    if (error != nullptr) {
        qWarning("%s", error->message);
        g_error_free(error);
    }
    return stored;
}

// Empties the keyring of what these tests may have stored, in two ways: by the name of the schema,
// then by protocol "smb" under whatever schema. Results are not looked at, since having nothing to
// remove is the usual case for a first test.
void clearEntries()
{
    for (const char *schema : {"org.gnome.keyring.NetworkPassword", "jp.zepachat.SharePassword"}) {
        // Keys and values are only borrowed here, so this table has no free functions. The call is
        // synchronous, so the texts outlive their use.
        GHashTable *query = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(query, (gpointer) "xdg:schema", (gpointer) schema);
        secret_password_clearv_sync(nullptr, query, nullptr, nullptr);
        g_hash_table_unref(query);
    }
    GHashTable *query = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(query, (gpointer) "protocol", (gpointer) "smb");
    secret_password_clearv_sync(nullptr, query, nullptr, nullptr);
    g_hash_table_unref(query);
}

// One stored entry in the terms of storeGnomeEntry(): an empty share stands for the whole server,
// port 0 for no port.
struct Entry
{
    QByteArray share;
    int port;
    QString password;
};

} // namespace

Q_DECLARE_METATYPE(Entry)

class TestShareKeyring : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void findsTheBestEntry_data();
    void findsTheBestEntry();
    void remembersItsOwn();
    void reachesThePasswordShareWithoutAQuestion();
};

// Runs before every test function and every data row, so entries of one row cannot answer the
// lookup of the next. The checks come before clearEntries(), so nothing is cleared unless the
// wrapper has set up a bus.
void TestShareKeyring::init()
{
    if (const QString skip = qEnvironmentVariable("ZEPA_KEYRING_SKIP"); !skip.isEmpty())
        QSKIP(qPrintable(u"no private Secret Service: "_qs + skip));
    if (qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").isEmpty())
        QSKIP("no private Secret Service: run through ctest (with_keyring.sh)");
    clearEntries();
}

// Each row is looked up as server fileserver, port 4450, share chat. So {"chat", 4451} must not be
// found, while {"chat", 0} would do for any port.
void TestShareKeyring::findsTheBestEntry_data()
{
    QTest::addColumn<QList<Entry>>("entries");
    QTest::addColumn<QString>("password"); // "" for none

    QTest::newRow("this share") << QList<Entry>{{"chat", 4450, u"share's"_qs}} << u"share's"_qs;
    QTest::newRow("the whole server") << QList<Entry>{{"", 0, u"server's"_qs}} << u"server's"_qs;
    QTest::newRow("only another share") << QList<Entry>{{"other", 4450, u"x"_qs}} << QString();
    QTest::newRow("only another port") << QList<Entry>{{"chat", 4451, u"x"_qs}} << QString();
    // The less exact entry is stored first in both rows with two entries, so a lookup that simply
    // took the oldest match would return "server's" or "any port" and fail.
    QTest::newRow("this share before the whole server")
        << QList<Entry>{{"", 0, u"server's"_qs}, {"chat", 0, u"share's"_qs}} << u"share's"_qs;
    QTest::newRow("this port before none")
        << QList<Entry>{{"chat", 0, u"any port"_qs}, {"chat", 4450, u"this port"_qs}}
        << u"this port"_qs;
}

void TestShareKeyring::findsTheBestEntry()
{
    QFETCH(QList<Entry>, entries);
    for (const Entry &entry : entries)
        QVERIFY(storeGnomeEntry("fileserver", entry.share.constData(), entry.port, entry.password));
    // The server is written FileServer here but stored as fileserver, so the row passes only if
    // case does not matter on the way from the name to the lookup. The log part is a folder below
    // the share.
    const auto address = platform::parseShareName(u"smb://FileServer:4450/chat/log"_qs).address;
    const auto found = platform::desktopKeyring()->find(address);
    QFETCH(QString, password);
    // An empty expected password means that nothing may be found, so a row cannot stand for a
    // stored password that is empty.
    QCOMPARE(found.has_value(), !password.isEmpty());
    if (!found)
        return;
    QCOMPARE(found->password, password);
    QCOMPARE(found->user, u"nobody"_qs);
    QCOMPARE(found->domain, u"ZEPA"_qs);
    QCOMPARE(found->source, platform::ShareCredentials::Source::Keyring);
}

// The first find must fail, or the later one could be answered by an older entry. The address
// names no port, so this also covers remembering and finding without one.
void TestShareKeyring::remembersItsOwn()
{
    const auto address = platform::parseShareName(u"\\\\fileserver\\chat\\log"_qs).address;
    const auto keyring = platform::desktopKeyring();
    QVERIFY(!keyring->find(address));
    QVERIFY(keyring->remember(address, {platform::ShareCredentials::Source::Typed, u"ito"_qs,
                                        u"OFFICE"_qs, u"pass word"_qs}));
    const auto found = keyring->find(address);
    QVERIFY(found);
    QCOMPARE(found->user, u"ito"_qs);
    QCOMPARE(found->domain, u"OFFICE"_qs);
    QCOMPARE(found->password, u"pass word"_qs);
}

void TestShareKeyring::reachesThePasswordShareWithoutAQuestion()
{
    if (ShareState.isEmpty() || !stateText(u"skip"_qs).isEmpty())
        QSKIP("no SMB share: run through ctest or `tools/smb-share.sh run -- THIS-TEST`");
    const int port = stateText(u"port"_qs).toInt();
    QVERIFY(storeGnomeEntry("127.0.0.1", "share", port, stateText(u"password"_qs)));
    const auto address =
        platform::parseShareName(u"smb://127.0.0.1:%1/share"_qs.arg(port)).address;
    // Starts with no logins and default options, so the password can only come from the keyring
    // entry stored above.
    platform::ShareLogins logins;
    const auto keyring = platform::desktopKeyring();
    const platform::ShareConnection connection =
        platform::reachShare(address, logins, keyring.get(), {});
    QCOMPARE(connection.access, platform::ShareAccess::Reached);
    // Reached alone would not tell which step of the chain got in; the source does.
    QCOMPARE(connection.source, platform::ShareCredentials::Source::Keyring);
}

// No widgets are used, so the test needs no display.
QTEST_GUILESS_MAIN(TestShareKeyring)
#include "tst_share_keyring.moc"
