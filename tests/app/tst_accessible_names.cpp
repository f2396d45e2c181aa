// SPDX-License-Identifier: GPL-3.0-or-later
// What a screen reader announces: every box of the three windows carries the name a
// sighted user reads beside it. Read back through AT-SPI from outside the process, as a
// screen reader does (run by a11y_names.sh on a private D-Bus session).

#include "board_window.h"
#include "hotline_window.h"
#include "scripted_dialogs.h"
#include "settings_keys.h"
#include "settings_store.h"
#include "settings_window.h"
#include "web_engine_startup.h"
#include "window_services.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using platform::WindowRole;

namespace {

// One control as the outside reader reports it, built from one JSON object on a line of the
// reader's output.
struct Accessible
{
    QString window;
    QString role;
    QString name;
    QStringList labels; // the captions it is labelled by
    // Compared as a prefix: the parent's role, then a colon, then text the test ignores.
    QString parentRole;
};

} // namespace

// The tree is read once, in initTestCase; each data row then searches that snapshot in
// controlIsNamed without touching the windows again.
class TestAccessibleNames : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void controlIsNamed_data();
    void controlIsNamed();

private:
    // Declaration order matters: the store is built from this folder's path and the services from
    // m_dialogs, so both must be constructed first.
    QTemporaryDir m_programFolder;
    QTemporaryDir m_logFolder;
    testing::ScriptedDialogs m_dialogs;
    platform::WindowServices m_services{m_dialogs};
    settings::SettingsStore m_store{m_programFolder.path()};
    QList<Accessible> m_tree;
};

void TestAccessibleNames::initTestCase()
{
    // A skip here, in initTestCase, skips every row as well.
    const QString script = qEnvironmentVariable("A11Y_TREE_SCRIPT");
    if (script.isEmpty())
        QSKIP("run through a11y_names.sh, which starts the accessibility bus");

    // A stored log folder without a board: the board window opens with an empty view.
    m_store.write(settings::LogFolder, m_logFolder.path());
    // With the client role, load() puts the stored host in the host box and leaves it enabled; the
    // host role would empty and disable it. The stored host and colour differ from the captions,
    // so a box announced by its entry fails its row.
    m_store.write(settings::Role, QString::fromUtf16(settings::RoleClient));
    m_store.write(settings::Host, QStringLiteral("pc01"));
    m_store.write(settings::Colour, QStringLiteral("Blue"));
    m_services.registerWindow(WindowRole::Board, [this](platform::WindowServices &s) {
        return new board::BoardWindow(s, m_store);
    });
    m_services.registerWindow(WindowRole::Settings, [this](platform::WindowServices &s) {
        return new settings_window::SettingsWindow(s, m_store);
    });
    m_services.registerWindow(WindowRole::Hotline, [this](platform::WindowServices &s) {
        return new hotline::HotlineWindow(s, m_store, 0);
    });
    // All three windows must be on screen before the reader starts, since it takes its snapshot
    // while they are open.
    for (const WindowRole role : {WindowRole::Board, WindowRole::Settings, WindowRole::Hotline}) {
        platform::Window *window = m_services.show(role);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }

    QProcess reader;
    reader.setProgram(QStringLiteral("/usr/bin/python3"));
    reader.setArguments({script, QString::number(QCoreApplication::applicationPid())});
    // The spy exists before the start so that the signal cannot be missed. Its wait, up to 60
    // seconds, keeps this process's event loop running, which lets the windows answer the reader's
    // queries; a blocking waitForFinished would leave both sides waiting.
    QSignalSpy finished(&reader, &QProcess::finished);
    reader.start();
    QVERIFY2(finished.wait(60000), "the AT-SPI reader did not finish");
    const QByteArray errors = reader.readAllStandardError();
    // The reader asks for a skip with exit code 77 and gives the reason on its error output.
    if (reader.exitCode() == 77)
        QSKIP(errors.constData());
    // The exit code means nothing after a crash, so the exit status is tested too.
    QVERIFY2(reader.exitStatus() == QProcess::NormalExit && reader.exitCode() == 0,
             errors.constData());
    for (const QByteArray &line : reader.readAllStandardOutput().split('\n')) {
        // The newline ending the output leaves an empty last piece.
        if (line.isEmpty())
            continue;
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        QStringList labels;
        for (const QJsonValue &label : entry.value(QLatin1String("labels")).toArray())
            labels << label.toString();
        // The values follow the field order of Accessible; four of the five are strings, so a swap
        // would still compile.
        m_tree.append({entry.value(QLatin1String("window")).toString(),
                       entry.value(QLatin1String("role")).toString(),
                       entry.value(QLatin1String("name")).toString(), labels,
                       entry.value(QLatin1String("parent")).toString()});
    }
    QVERIFY2(!m_tree.isEmpty(), "the reader found no controls");
}

void TestAccessibleNames::controlIsNamed_data()
{
    // Column names and types must match the QFETCH calls, and each row streams its values in this
    // order.
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("name");
    // The role of the control it sits in: the text field inside an editable box.
    QTest::addColumn<QString>("inside");
    const QString board = QStringLiteral("ゼパチャット");
    // The title SettingsWindow sets on itself.
    const QString settingsWindow = QStringLiteral("設定");
    const QString hotline = QStringLiteral("ゼパチャット ホットライン");
    const QString text = QStringLiteral("text");
    const QString combo = QStringLiteral("combo box");
    // Empty means the control must not sit directly in a combo box.
    const QString top;
    QTest::newRow("board: write box") << board << text << QStringLiteral("書き込み") << top;
    // Names are compared exactly, so half-width kana here would not match full-width.
    QTest::newRow("board: address box") << board << text << QStringLiteral("ｱﾄﾞﾚｽ") << top;
    QTest::newRow("board: send button")
        << board << QStringLiteral("push button") << QStringLiteral("送信") << top;
    QTest::newRow("settings: name box") << settingsWindow << text << QStringLiteral("名前") << top;
    QTest::newRow("settings: folder box")
        << settingsWindow << text << QStringLiteral("接続先") << top;
    // This box has no caption label; createControls gives it the picture frame's caption as its
    // accessible name.
    QTest::newRow("settings: picture box")
        << settingsWindow << text << QStringLiteral("画像選択") << top;
    QTest::newRow("settings: client option") << settingsWindow << QStringLiteral("radio button")
                                             << QStringLiteral("クライアント") << top;
    // An editable box is read by what it is, not by its entry (pc01, Blue, 接続要求), and so
    // is the text field inside it.
    QTest::newRow("settings: host box")
        << settingsWindow << combo << QStringLiteral("ホットライン設定") << top;
    QTest::newRow("settings: host box's text field")
        << settingsWindow << text << QStringLiteral("ホットライン設定") << combo;
    QTest::newRow("settings: colour box")
        << settingsWindow << combo << QStringLiteral("文字色") << top;
    QTest::newRow("settings: colour box's text field")
        << settingsWindow << text << QStringLiteral("文字色") << combo;
    QTest::newRow("hotline: command combo")
        << hotline << combo << QStringLiteral("コマンド") << top;
    QTest::newRow("hotline: command combo's text field")
        << hotline << text << QStringLiteral("コマンド") << combo;
    QTest::newRow("hotline: input box") << hotline << text << QStringLiteral("発言の入力") << top;
    QTest::newRow("hotline: transcript") << hotline << text << QStringLiteral("会話の記録") << top;
}

// Passes at the first control that matches window, role, place and name; further matches are not
// looked for.
void TestAccessibleNames::controlIsNamed()
{
    QFETCH(QString, window);
    QFETCH(QString, role);
    QFETCH(QString, name);
    QFETCH(QString, inside);
    QStringList seen;
    for (const Accessible &entry : std::as_const(m_tree)) {
        if (entry.window != window || entry.role != role)
            continue;
        // An editable box and its text field share a name, so the parent tells them apart. With
        // inside "combo box", a parent "combo box:x" is accepted and "panel:x" is not; with inside
        // empty, the reverse. The colon stops a longer role that merely starts the same from
        // matching.
        const bool placed = inside.isEmpty()
                                ? !entry.parentRole.startsWith(QLatin1String("combo box:"))
                                : entry.parentRole.startsWith(inside + QLatin1Char(':'));
        if (placed && entry.name == name)
            return;
        // Near misses, with the right window and role but the wrong name or place, are kept for
        // the failure message.
        seen << entry.name + QLatin1String(" labelled by ") + entry.labels.join(QLatin1Char('/'))
                    + QLatin1String(" in ") + entry.parentRole;
    }
    // One arg call fills all the places in a single pass, so a percent sign in a control's name is
    // not taken for a place marker.
    QFAIL(qPrintable(QStringLiteral("no %1 named %2 in %3%4; the %1s found: [%5]")
                         .arg(role, name, window,
                              inside.isEmpty() ? QString() : QStringLiteral(" inside a ") + inside,
                              seen.join(QStringLiteral("], [")))));
}

int main(int argc, char *argv[])
{
    // Qt WebEngine's preparation has to come before the application object is constructed.
    platform::prepareWebEngine();
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // Declared after the application so that it is destroyed first, while widgets can still be
    // used.
    TestAccessibleNames test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_accessible_names.moc"
