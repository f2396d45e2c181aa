// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of share names: both spellings taken apart, hostile texts refused, and the
// library's URL built from the parts.
#include "share_name.h"

#include <QTest>

using platform::ShareNameStatus;

Q_DECLARE_METATYPE(platform::ShareNameStatus)

class TestShareName : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parses_data();
    void parses();
    void buildsLibraryUrls_data();
    void buildsLibraryUrls();

private:
    static void addRefusedRows();
};

void TestShareName::parses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<ShareNameStatus>("status");
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("share");
    QTest::addColumn<QStringList>("folders");

    const auto valid = ShareNameStatus::Valid;
    const auto plain = ShareNameStatus::NotAShareName;
    const QStringList none;

    QTest::newRow("backslashes") << u"\\\\fileserver\\chat\\log"_qs << valid << u"fileserver"_qs
                                 << 0 << u"chat"_qs << QStringList{u"log"_qs};
    QTest::newRow("slashes") << u"//fileserver/chat/log/old"_qs << valid << u"fileserver"_qs << 0
                             << u"chat"_qs << QStringList{u"log"_qs, u"old"_qs};
    QTest::newRow("mixed slashes") << u"\\\\fileserver/chat\\log"_qs << valid << u"fileserver"_qs
                                   << 0 << u"chat"_qs << QStringList{u"log"_qs};
    QTest::newRow("share alone") << u"\\\\10.0.0.5\\chat"_qs << valid << u"10.0.0.5"_qs << 0
                                 << u"chat"_qs << none;
    QTest::newRow("one closing separator")
        << u"\\\\fileserver\\chat\\"_qs << valid << u"fileserver"_qs << 0 << u"chat"_qs << none;
    QTest::newRow("upper-cased by the start-up")
        << u"SMB://127.0.0.1:4450/SHARE/LOG"_qs << valid << u"127.0.0.1"_qs << 4450
        << u"SHARE"_qs << QStringList{u"LOG"_qs};
    QTest::newRow("smb url without port") << u"smb://fileserver/chat/log"_qs << valid
                                          << u"fileserver"_qs << 0 << u"chat"_qs
                                          << QStringList{u"log"_qs};
    QTest::newRow("smb url, percent-escapes decoded")
        << u"smb://fileserver/chat%20room/%E3%83%AD%E3%82%B0"_qs << valid << u"fileserver"_qs << 0
        << u"chat room"_qs << QStringList{u"ログ"_qs};
    QTest::newRow("percent is a plain character in a UNC name")
        << u"\\\\fileserver\\100%\\log"_qs << valid << u"fileserver"_qs << 0 << u"100%"_qs
        << QStringList{u"log"_qs};
    QTest::newRow("Japanese folder") << u"\\\\fileserver\\共有\\掲示板"_qs << valid
                                     << u"fileserver"_qs << 0 << u"共有"_qs
                                     << QStringList{u"掲示板"_qs};
    QTest::newRow("IPv6 in brackets") << u"smb://[::1]:445/chat"_qs << valid << u"[::1]"_qs << 445
                                      << u"chat"_qs << none;

    QTest::newRow("local path") << u"/home/ito/board"_qs << plain << QString() << 0 << QString()
                                << none;
    QTest::newRow("Windows drive path") << u"C:\\board"_qs << plain << QString() << 0 << QString()
                                        << none;
    QTest::newRow("one leading slash") << u"\\fileserver\\chat"_qs << plain << QString() << 0
                                       << QString() << none;
    QTest::newRow("empty") << QString() << plain << QString() << 0 << QString() << none;
    addRefusedRows();
}

// Hostile and broken share names: refused, each with its reason.
void TestShareName::addRefusedRows()
{
    const auto refused = [](const char *name, const QString &text) {
        QTest::newRow(name) << text << ShareNameStatus::Invalid << QString() << 0 << QString()
                            << QStringList();
    };
    refused("server alone", u"\\\\fileserver"_qs);
    refused("server and separator", u"\\\\fileserver\\"_qs);
    refused("no server", u"\\\\\\chat"_qs);
    refused("empty folder inside", u"\\\\fileserver\\chat\\\\log"_qs);
    refused("dot dot", u"\\\\fileserver\\chat\\..\\admin$"_qs);
    refused("dot", u"//fileserver/chat/./log"_qs);
    refused("NUL", u"\\\\fileserver\\chat"_qs + QChar(0) + u"\\log"_qs);
    refused("control character", u"\\\\fileserver\\chat\\lo\tg"_qs);
    refused("stream name", u"\\\\fileserver\\chat\\log:secret"_qs);
    refused("wildcard", u"\\\\fileserver\\chat\\*"_qs);
    refused("two closing separators", u"\\\\fileserver\\chat\\log\\\\"_qs);
    refused("space in the server name", u"\\\\file server\\chat"_qs);
    refused("user and password in the address", u"smb://ito:secret@fileserver/chat"_qs);
    refused("smb without share", u"smb://fileserver"_qs);
    refused("smb without server", u"smb:///chat"_qs);
    refused("smb: without slashes", u"smb:fileserver/chat"_qs);
    refused("port zero", u"smb://fileserver:0/chat"_qs);
    refused("port too big", u"smb://fileserver:65536/chat"_qs);
    refused("port not a number", u"smb://fileserver:44x/chat"_qs);
    refused("empty port", u"smb://fileserver:/chat"_qs);
    refused("escaped slash", u"smb://fileserver/chat%2F..%2Fadmin"_qs);
    refused("escaped backslash", u"smb://fileserver/chat%5Clog"_qs);
    refused("escaped NUL", u"smb://fileserver/chat%00/log"_qs);
    refused("escaped dot dot", u"smb://fileserver/chat/%2E%2E/x"_qs);
    refused("broken escape", u"smb://fileserver/chat%G0"_qs);
    refused("escape cut off", u"smb://fileserver/chat%2"_qs);
    refused("escape with a sign", u"smb://fileserver/chat%+1"_qs);
    refused("escape that is not UTF-8", u"smb://fileserver/chat%FF"_qs);
    refused("query in the address", u"smb://fileserver/chat?mb=1"_qs);
}

void TestShareName::parses()
{
    QFETCH(QString, text);
    QFETCH(ShareNameStatus, status);

    const platform::ShareNameParse parse = platform::parseShareName(text);
    QCOMPARE(parse.status, status);
    if (status == ShareNameStatus::Invalid)
        QVERIFY2(!parse.reason.isEmpty(), "a refusal says why");
    if (status != ShareNameStatus::Valid)
        return;
    QTEST(parse.address.server, "server");
    QTEST(parse.address.port, "port");
    QTEST(parse.address.share, "share");
    QTEST(parse.address.folders, "folders");
}

void TestShareName::buildsLibraryUrls_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QString>("serverKey");
    QTest::addColumn<QString>("display");

    QTest::newRow("board in a folder") << u"\\\\fileserver\\chat\\log"_qs << u"BBS.htm"_qs
                                       << QByteArray("smb://fileserver/chat/log/BBS.htm")
                                       << u"fileserver"_qs
                                       << u"smb://fileserver/chat/log/BBS.htm"_qs;
    QTest::newRow("the share's root ends in a slash for the library")
        << u"smb://127.0.0.1:4450/share"_qs << QString()
        << QByteArray("smb://127.0.0.1:4450/share/") << u"127.0.0.1:4450"_qs
        << u"smb://127.0.0.1:4450/share"_qs;
    QTest::newRow("a folder below the share, itself")
        << u"\\\\fileserver\\chat\\log"_qs << QString() << QByteArray("smb://fileserver/chat/log")
        << u"fileserver"_qs << u"smb://fileserver/chat/log"_qs;
    QTest::newRow("one level down") << u"smb://Server/share/log"_qs << u"BBS.htm.lock/holder~1"_qs
                                    << QByteArray("smb://Server/share/log/BBS.htm.lock/holder~1")
                                    << u"server"_qs
                                    << u"smb://Server/share/log/BBS.htm.lock/holder~1"_qs;
    QTest::newRow("spaces, percent and Japanese escaped")
        << u"\\\\fileserver\\100% chat\\ログ"_qs << u"BBS.htm"_qs
        << QByteArray("smb://fileserver/100%25%20chat/%E3%83%AD%E3%82%B0/BBS.htm")
        << u"fileserver"_qs << u"smb://fileserver/100% chat/ログ/BBS.htm"_qs;
    QTest::newRow("a name's own reserved characters escaped")
        << u"\\\\fileserver\\chat"_qs << u"a#b?c;d@e"_qs
        << QByteArray("smb://fileserver/chat/a%23b%3Fc%3Bd%40e") << u"fileserver"_qs
        << u"smb://fileserver/chat/a#b?c;d@e"_qs;
}

void TestShareName::buildsLibraryUrls()
{
    QFETCH(QString, text);
    QFETCH(QString, name);

    const platform::ShareNameParse parse = platform::parseShareName(text);
    QCOMPARE(parse.status, ShareNameStatus::Valid);
    QTEST(parse.address.libraryUrl(name), "url");
    QTEST(parse.address.serverKey(), "serverKey");
    QTEST(parse.address.displayUrl(name), "display");
}

QTEST_GUILESS_MAIN(TestShareName)
#include "tst_share_name.moc"
