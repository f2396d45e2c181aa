// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the login box's round on the test share of its own (tools/smb-share.sh run),
// answered through the dialog layer; and of the real box's caption, fields and buttons.
#include "dialogs.h"
#include "scripted_dialogs.h"
#include "share_keyring.h"
#include "share_login_asker.h"
#include "share_name.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using platform::NetworkLogin;

namespace {

const QString ShareState = qEnvironmentVariable("ZEPA_SHARE_STATE");

QString stateText(const QString &name)
{
    QFile file(ShareState + u'/' + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

} // namespace

// The first two tests answer the asker through scripted dialogs and need the running share. The
// last opens the real box and needs neither share nor keyring.
class TestShareLogin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void asksUntilTheServerTakesIt_data();
    void asksUntilTheServerTakesIt();
    void remembersInTheKeyringWhenAsked();
    void realBoxHasItsFieldsInOrder();
};

// The number of answers is also the number of boxes expected. "right" is replaced by the share's
// real password and "cancel" by no answer; "wrong" is sent as it stands.
void TestShareLogin::asksUntilTheServerTakesIt_data()
{
    QTest::addColumn<QStringList>("answers"); // passwords; "cancel" for a cancel
    QTest::addColumn<bool>("loggedIn");

    QTest::newRow("right at once") << QStringList{u"right"_qs} << true;
    QTest::newRow("refused, then right") << QStringList{u"wrong"_qs, u"right"_qs} << true;
    QTest::newRow("cancelled") << QStringList{u"cancel"_qs} << false;
    QTest::newRow("refused, then cancelled") << QStringList{u"wrong"_qs, u"cancel"_qs} << false;
}

// Queues one scripted answer per expected box, then lets the asker run until it signals the end.
// For {"wrong", "right"} two boxes must come up, the first without a refusal and the second
// telling of one.
void TestShareLogin::asksUntilTheServerTakesIt()
{
    if (ShareState.isEmpty() || !stateText(u"skip"_qs).isEmpty())
        QSKIP("no SMB share: run through ctest or `tools/smb-share.sh run -- THIS-TEST`");
    QFETCH(QStringList, answers);
    QFETCH(bool, loggedIn);

    testing::ScriptedDialogs dialogs;
    for (const QString &answer : answers) {
        if (answer == u"cancel")
            dialogs.loginAnswers.enqueue(std::nullopt);
        else
            dialogs.loginAnswers.enqueue(NetworkLogin{
                u"nobody"_qs, u"ZEPA"_qs,
                answer == u"right" ? stateText(u"password"_qs) : answer, false});
    }
    auto logins = std::make_shared<platform::ShareLogins>();
    // No keyring is given and each answer has remember off, so this test leaves nothing behind for
    // the others.
    platform::ShareLoginAsker asker(dialogs, logins, nullptr, {});
    const auto address =
        platform::parseShareName(u"smb://127.0.0.1:%1/share"_qs.arg(stateText(u"port"_qs))).address;
    // Only the signal the row expects is watched, so the other outcome shows as a timeout. The spy
    // is made before ask() so that it misses nothing.
    QSignalSpy done(&asker, loggedIn ? &platform::ShareLoginAsker::loggedIn
                                     : &platform::ShareLoginAsker::cancelled);
    asker.ask(address);
    // Both calls are made before done.wait() runs the event loop, so the second comes while the
    // first is still open. A box of its own would make the request count below exceed the answers.
    asker.ask(address); // a second caller meanwhile: still one box
    QVERIFY(done.wait(10000));
    QCOMPARE(dialogs.loginRequests.size(), answers.size());
    QVERIFY(!dialogs.unexpectedDialog);
    QVERIFY(!dialogs.loginRequests.first().refused);
    for (qsizetype i = 1; i < dialogs.loginRequests.size(); ++i)
        QVERIFY2(dialogs.loginRequests[i].refused, "a refused login is told");
    // Only a login the server took is kept; after a cancel there must be none for this server.
    QCOMPARE(logins->credentialsFor(address.server).has_value(), loggedIn);

    // Once per server and run: asked again, it tells the same without a box.
    asker.ask(address);
    // wait() counts only signals that arrive after it starts, so the asker must answer through the
    // event loop, not from inside ask(). No scripted answer is left for another box by now.
    QVERIFY(done.wait(2000));
    QCOMPARE(dialogs.loginRequests.size(), answers.size());
}

// Follows one password all the way: typed into the box, stored in the keyring, then used by a
// fresh chain. It needs the share and the private keyring together, so it skips when either is
// absent.
void TestShareLogin::remembersInTheKeyringWhenAsked()
{
    if (ShareState.isEmpty() || !stateText(u"skip"_qs).isEmpty())
        QSKIP("no SMB share: run through ctest or `tools/smb-share.sh run -- THIS-TEST`");
    if (const QString skip = qEnvironmentVariable("ZEPA_KEYRING_SKIP"); !skip.isEmpty())
        QSKIP(qPrintable(u"no private Secret Service: "_qs + skip));
    if (qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").isEmpty())
        QSKIP("no private Secret Service: run through ctest (with_keyring.sh)");
    const auto address =
        platform::parseShareName(u"smb://127.0.0.1:%1/share"_qs.arg(stateText(u"port"_qs))).address;
    const std::shared_ptr<platform::ShareKeyring> keyring = platform::desktopKeyring();
    // Nothing is cleared here, so the test relies on a keyring with no entry for this address. An
    // older entry would make the later find prove nothing.
    QVERIFY(!keyring->find(address));

    testing::ScriptedDialogs dialogs;
    // The last value is the box's remember choice. It is what makes the asker write to the
    // keyring, unlike in the test above.
    dialogs.loginAnswers.enqueue(
        NetworkLogin{u"nobody"_qs, u"ZEPA"_qs, stateText(u"password"_qs), true});
    platform::ShareLoginAsker asker(dialogs, std::make_shared<platform::ShareLogins>(), keyring,
                                    {});
    QSignalSpy loggedIn(&asker, &platform::ShareLoginAsker::loggedIn);
    asker.ask(address);
    QVERIFY(loggedIn.wait(10000));
    // Looked up straight after the signal with no further wait, so the entry must already be
    // stored when loggedIn is emitted.
    const auto kept = keyring->find(address);
    QVERIFY(kept);
    QCOMPARE(kept->password, stateText(u"password"_qs));

    // The next run reaches the share from the keyring, with no box.
    platform::ShareLogins nextRun;
    const platform::ShareConnection connection =
        platform::reachShare(address, nextRun, keyring.get(), {});
    QCOMPARE(connection.access, platform::ShareAccess::Reached);
    // nextRun holds no logins, so the source must be the keyring.
    QCOMPARE(connection.source, platform::ShareCredentials::Source::Keyring);
}

void TestShareLogin::realBoxHasItsFieldsInOrder()
{
    platform::QtDialogs dialogs;
    QStringList names;
    bool checked = false;
    // askNetworkLogin() does not return until the box closes, so the checks are queued beforehand
    // and run inside the box's own event loop.
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), u"ネットワーク パスワード"_qs);
        // The fields in the order Tab walks them.
        QList<QLineEdit *> fields;
        // The walk starts at the first line edit and stops at the first widget that is not one.
        // Any other widget placed between the fields would leave fewer than three and fail the
        // count.
        QWidget *widget = box->findChildren<QLineEdit *>().first();
        while (auto *field = qobject_cast<QLineEdit *>(widget)) {
            fields << field;
            names << field->accessibleName();
            widget = widget->nextInFocusChain();
        }
        QCOMPARE(fields.size(), 3);
        // The user is given: the password is what is left to type.
        QCOMPARE(box->focusWidget(), fields[2]);
        fields[2]->setText(u"secret"_qs);
        auto *remember = box->findChild<QCheckBox *>();
        QVERIFY(remember);
        QCOMPARE(remember->text(), u"パスワードを記憶する"_qs);
        remember->setChecked(true);
        QStringList buttons;
        for (QPushButton *button : box->findChildren<QPushButton *>())
            buttons << button->text();
        QCOMPARE(buttons, (QStringList{u"OK"_qs, u"キャンセル"_qs}));
        // Set only after every check above has passed, since a failing one leaves the lambda
        // early. The click comes last because it closes the box.
        checked = true;
        box->findChildren<QPushButton *>().first()->click();
    });
    // Server, share, user and domain. The test types only the password, so ito and OFFICE must
    // come back just as they were given here.
    const auto answer =
        dialogs.askNetworkLogin(nullptr, {u"fileserver"_qs, u"chat"_qs, u"ito"_qs, u"OFFICE"_qs});
    QVERIFY(checked);
    QCOMPARE(names, (QStringList{u"ユーザー名"_qs, u"ドメイン"_qs, u"パスワード"_qs}));
    QVERIFY(answer);
    QCOMPARE(answer->user, u"ito"_qs);
    QCOMPARE(answer->domain, u"OFFICE"_qs);
    QCOMPARE(answer->password, u"secret"_qs);
    QVERIFY(answer->remember);
}

// The real box is made of widgets, so this test needs a full QApplication.
QTEST_MAIN(TestShareLogin)
#include "tst_share_login.moc"
