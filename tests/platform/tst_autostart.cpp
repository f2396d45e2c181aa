// SPDX-License-Identifier: GPL-3.0-or-later
// Start at login by the XDG autostart rules: the user's entry's contents and its absolute,
// quoted Exec; the user's entry taking precedence over the system's, so that turning it off
// where the system starts the program writes an entry that hides the system's.
#include "autostart.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using platform::Autostart;

namespace {

// The entry's file name without ".desktop". User and system entries share it, and that is how one
// takes the place of the other.
const QString EntryId = QStringLiteral("local.zepachat.zepachat");

// A missing file gives the same empty result as an empty one, so tests that care about the
// difference ask QFile::exists().
QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // The temporary folders start out empty, so the "autostart" folder has to be made before the
    // file can be opened.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestAutostart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void execValue_data();
    void execValue();
    void entryWrittenAndRemoved();
    void userEntryTakesPrecedence_data();
    void userEntryTakesPrecedence();
};

void TestAutostart::execValue_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("exec"); // as it stands in the file
    QTest::newRow("plain path") << "/usr/bin/zepachat" << "/usr/bin/zepachat";
    QTest::newRow("a blank: quoted") << "/home/a b/zepachat" << "\"/home/a b/zepachat\"";
    // Two layers of escaping apply. Quoting puts a backslash before each of the four characters,
    // then the string rules of desktop entries double every backslash. A dollar thus gets two
    // backslashes in front, and the single backslash becomes two and then four.
    QTest::newRow("quote, dollar, backquote, backslash: escaped inside the quotes")
        << "/x/\"$`\\/z" << "\"/x/\\\\\"\\\\$\\\\`\\\\\\\\/z\"";
    // A single percent sign would begin a field code in Exec. It alone calls for no quotes.
    QTest::newRow("percent doubled") << "/x/100%/z" << "/x/100%%/z";
    QTest::newRow("Japanese folder name") << "/home/山田/ゼパ/zepachat" << "/home/山田/ゼパ/zepachat";
}

void TestAutostart::execValue()
{
    QFETCH(QString, program);
    // A refused path shows up as "(none)" in the comparison instead of an access to an empty
    // optional.
    QTEST(Autostart::execValue(program).value_or(QStringLiteral("(none)")), "exec");
}

// Takes one entry through a whole cycle of on, off and off again, with no system entry present.
// Turning off can therefore simply remove the user's file, and no hiding entry is needed.
void TestAutostart::entryWrittenAndRemoved()
{
    QTemporaryDir home;
    QTemporaryDir system;
    Autostart autostart(home.path(), {system.path()}, EntryId, QStringLiteral("/opt/zepa chat/zepachat"));
    QVERIFY(!autostart.isOn());
    QCOMPARE(autostart.userEntryPath(), home.path() + "/autostart/local.zepachat.zepachat.desktop");

    QVERIFY(autostart.setOn(true));
    QVERIFY(autostart.isOn());
    // Compared byte for byte, so the order of the keys, the UTF-8 encoding and the final line
    // break all count. The blank in the program path makes the Exec value quoted.
    QCOMPARE(contentsOf(autostart.userEntryPath()),
             QStringLiteral("[Desktop Entry]\n"
                            "Type=Application\n"
                            "Name=ゼパチャット\n"
                            "Comment=ログイン時にゼパチャットを起動します\n"
                            "Exec=\"/opt/zepa chat/zepachat\"\n"
                            "Icon=zepachat\n"
                            "Terminal=false\n"
                            "X-GNOME-Autostart-enabled=true\n")
                 .toUtf8());

    // Desktops read it as the freedesktop tools do.
    if (!QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty()) {
        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), {autostart.userEntryPath()});
        QVERIFY(validate.waitForFinished(10000));
        // Any message fails the test, even a warning with exit code 0. Checking it before the exit
        // code puts the tool's own words into the failure report.
        QCOMPARE(validate.readAll() + validate.readAllStandardError(), QByteArray());
        QCOMPARE(validate.exitCode(), 0);
    }

    QVERIFY(autostart.setOn(false));
    QVERIFY(!autostart.isOn());
    QVERIFY(!QFile::exists(autostart.userEntryPath()));
    QVERIFY(autostart.setOn(false)); // nothing to remove is no failure

    // A line break would end the Exec line early, so such a path is refused. The home folder holds
    // no entry at this point, so isOn() also shows that the refusal left nothing behind that
    // starts the program.
    Autostart linebreak(home.path(), {}, EntryId, QStringLiteral("/opt/a\nb/zepachat"));
    QVERIFY(!linebreak.setOn(true));
    QVERIFY(!linebreak.isOn());
}

void TestAutostart::userEntryTakesPrecedence_data()
{
    QTest::addColumn<QByteArray>("systemEntry"); // empty: none
    QTest::addColumn<QByteArray>("userEntry");   // empty: none
    QTest::addColumn<bool>("onBefore");
    QTest::addColumn<bool>("hiddenAfterOff"); // turning off leaves an entry that hides
    // The variants append their key to this text, which works because it ends with a line break
    // and has a single group.
    const QByteArray starts = "[Desktop Entry]\nType=Application\nExec=/usr/bin/zepachat\n";
    const QByteArray hidden = starts + "Hidden=true\n";
    const QByteArray disabled = starts + "X-GNOME-Autostart-enabled=false\n";
    QTest::newRow("system entry alone starts it") << starts << QByteArray() << true << true;
    QTest::newRow("user's hidden entry over the system's") << starts << hidden << false << true;
    QTest::newRow("user's disabled entry over the system's") << starts << disabled << false << true;
    // Here turning off removes the user's file: the system's entry is hidden already, so nothing
    // is left that would start the program.
    QTest::newRow("user's entry over a hidden system entry") << hidden << starts << true << false;
    QTest::newRow("hidden system entry alone") << hidden << QByteArray() << false << false;
}

void TestAutostart::userEntryTakesPrecedence()
{
    QFETCH(QByteArray, systemEntry);
    QFETCH(QByteArray, userEntry);
    QFETCH(bool, onBefore);
    QFETCH(bool, hiddenAfterOff);
    QTemporaryDir home;
    QTemporaryDir system;
    QTemporaryDir emptySystem;
    const QString systemPath = system.path() + "/autostart/" + EntryId + ".desktop";
    if (!systemEntry.isEmpty())
        QVERIFY(writeFile(systemPath, systemEntry));
    // The first system folder that holds the entry counts.
    Autostart autostart(home.path(), {emptySystem.path(), system.path()}, EntryId,
                        QStringLiteral("/usr/lib/zepachat/zepachat"));
    // Written after the object was constructed, so isOn() has to look at the user's file when
    // asked and cannot rely on an earlier reading.
    if (!userEntry.isEmpty())
        QVERIFY(writeFile(autostart.userEntryPath(), userEntry));
    QCOMPARE(autostart.isOn(), onBefore);

    // Also called in rows where the start is already on, where it must stay on. In the rows with a
    // hidden or disabled user entry it has to undo that key.
    QVERIFY(autostart.setOn(true));
    QVERIFY(autostart.isOn());
    QVERIFY(autostart.setOn(false));
    QVERIFY(!autostart.isOn());
    // The file must remain exactly where the system's entry would start the program: removing it
    // there would turn the start on again.
    QCOMPARE(QFile::exists(autostart.userEntryPath()), hiddenAfterOff);
    // The line breaks on both sides make this match a complete line, not a part of another key or
    // value.
    if (hiddenAfterOff)
        QVERIFY(contentsOf(autostart.userEntryPath()).contains("\nHidden=true\n"));
    QCOMPARE(contentsOf(systemPath), systemEntry); // never touched
}

QTEST_GUILESS_MAIN(TestAutostart)
#include "tst_autostart.moc"
