// SPDX-License-Identifier: GPL-3.0-or-later
// Qt's own texts come out Japanese whatever the machine's locale: dialog buttons, the
// folder picker with its prompt inside, context menus, and the web view's error pages. The
// yes/no question answers no unless Yes is chosen, and shows its text as plain text.

#include "board_view.h"
#include "dialogs.h"
#include "translations.h"
#include "web_engine_startup.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>

#include <functional>
#include <memory>

namespace {

// Used as the prompt in each pickFolder() call here. folderPickerShowsPromptInside() expects it
// twice in the dialog: as the window title and again as the text of a visible label.
const QString FolderPrompt = QStringLiteral("ログファイルが存在する場所を選んでください。");

// The search goes through nested children too. The texts are returned raw, with the "&" mnemonic
// marks still in them, so a caller either strips the marks or compares with them.
QStringList buttonTexts(const QWidget *dialog)
{
    QStringList texts;
    for (const QAbstractButton *button : dialog->findChildren<QAbstractButton *>())
        texts << button->text();
    return texts;
}

// Runs the check on the modal dialog once it is up, then closes it the given way.
void whenModalShown(const std::function<void(QDialog *)> &check)
{
    // The dialog calls block in an event loop of their own, so this has to be set up before them:
    // the zero timer then fires inside that loop, when the dialog is already up. The check must
    // close the dialog itself, or the blocked call does not return. A check may capture the test's
    // locals by reference, because the test is still waiting in the dialog call.
    QTimer::singleShot(0, qApp, [check] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        QVERIFY2(dialog, "no modal dialog is up");
        check(dialog);
    });
}

} // namespace

// The translators are installed once by initTestCase(), which Qt Test runs ahead of the other
// slots, and stay in place for the whole run. The dialog tests share one pattern: queue a check
// with whenModalShown(), make the blocking call, then compare what the check collected. The web
// tests start a load on a view and wait for its end with nextLoadEnds().
class TestTranslations : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void messageBoxButtons_data();
    void messageBoxButtons();
    void lineEditMenu();
    void folderPickerShowsPromptInside();
    void folderPickerGivesChosenFolder();
    void yesNoQuestion_data();
    void yesNoQuestion();
    void folderPickerStartFolder_data();
    void folderPickerStartFolder();
    void webViewMenu_data();
    void webViewMenu();
    void webEngineErrorPage_data();
    void webEngineErrorPage();
};

void TestTranslations::initTestCase()
{
    // Must run before a dialog, menu or web page is created, since those look their texts up as
    // they are built.
    platform::installJapaneseTranslations();
}

void TestTranslations::messageBoxButtons_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("japanese");
    QTest::newRow("Cancel") << int(QMessageBox::Cancel) << QStringLiteral("キャンセル");
    QTest::newRow("Yes") << int(QMessageBox::Yes)
                         << QStringLiteral("はい(Y)"); // Japanese catalogs put the mnemonic behind
    QTest::newRow("No") << int(QMessageBox::No) << QStringLiteral("いいえ(N)");
}

void TestTranslations::messageBoxButtons()
{
    QFETCH(int, button);
    QFETCH(QString, japanese);
    QMessageBox box;
    box.setStandardButtons(QMessageBox::StandardButton(button));
    QVERIFY(box.button(QMessageBox::StandardButton(button)));
    // The catalog text "はい(&Y)" becomes "はい(Y)" once the mark is removed, which is the form the
    // rows hold. yesNoQuestion() checks the same texts with the mark left in.
    QCOMPARE(box.button(QMessageBox::StandardButton(button))->text().remove(QLatin1Char('&')),
             japanese);
}

void TestTranslations::lineEditMenu()
{
    QLineEdit box;
    // createStandardContextMenu() hands the menu over to the caller, hence the owning pointer.
    const std::unique_ptr<QMenu> menu(box.createStandardContextMenu());
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts << action->text();
    const QString all = texts.join(QLatin1Char('|'));
    // Searched for as parts of the joined text, not compared whole, because a menu entry may also
    // carry a mnemonic and a shortcut.
    QVERIFY2(all.contains(QStringLiteral("元に戻す")), qPrintable(all));
    QVERIFY2(all.contains(QStringLiteral("貼り付け")), qPrintable(all));
    QVERIFY2(!all.contains(QStringLiteral("Paste")), qPrintable(all));
}

void TestTranslations::folderPickerShowsPromptInside()
{
    platform::QtDialogs dialogs;
    QString title;
    QStringList labels;
    QStringList buttons;
    whenModalShown([&](QDialog *dialog) {
        title = dialog->windowTitle();
        for (const QLabel *label : dialog->findChildren<QLabel *>()) {
            // Hidden labels are left out, so a prompt that is in the dialog but not on the screen
            // does not pass.
            if (label->isVisible())
                labels << label->text();
        }
        buttons = buttonTexts(dialog);
        // Rejecting ends the blocked pickFolder() call, which must report this as nullopt, not as
        // an empty path.
        dialog->reject();
    });
    // The lambda runs inside this call, so title, labels and buttons are filled only once it has
    // returned.
    QCOMPARE(dialogs.pickFolder(nullptr, FolderPrompt), std::nullopt);
    QCOMPARE(title, FolderPrompt);
    QVERIFY2(labels.contains(FolderPrompt), qPrintable(labels.join(QLatin1Char('|'))));
    // The dialog's own texts: "Look in:" and "Cancel" in Japanese.
    const QString all = labels.join(QLatin1Char('|')) + QLatin1Char('|')
                        + buttons.join(QLatin1Char('|')).remove(QLatin1Char('&'));
    // The Cancel text sits on a button and "Look in:" on a label, so both lists are joined before
    // the search. The English words must be absent as well, which catches a dialog that is only
    // partly translated.
    QVERIFY2(all.contains(QStringLiteral("キャンセル")), qPrintable(all));
    QVERIFY2(!all.contains(QStringLiteral("Cancel")) && !all.contains(QStringLiteral("Look in")),
             qPrintable(all));
}

void TestTranslations::folderPickerGivesChosenFolder()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    platform::QtDialogs dialogs;
    whenModalShown([&](QDialog *dialog) {
        auto *picker = qobject_cast<QFileDialog *>(dialog);
        QVERIFY(picker);
        // The picker is moved to the folder and the folder itself is named as the selection, so
        // the result does not depend on where the picker started.
        picker->setDirectory(folder.path());
        picker->selectFile(folder.path());
        dialog->accept(); // through QDialog, where accept() is public
    });
    QCOMPARE(dialogs.pickFolder(nullptr, FolderPrompt), std::optional<QString>(folder.path()));
}

void TestTranslations::yesNoQuestion_data()
{
    QTest::addColumn<int>("key"); // pressed in the question, or 0: its Yes button is clicked
    QTest::addColumn<bool>("yes");
    // Neither Enter nor Escape may answer yes, so No has to be both the default button and the one
    // Escape stands for.
    QTest::newRow("Enter") << int(Qt::Key_Return) << false;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << false;
    QTest::newRow("the Yes button") << 0 << true;
}

void TestTranslations::yesNoQuestion()
{
    QFETCH(int, key);
    QFETCH(bool, yes);
    // Markup in the text, as an address a page asked for may hold.
    const QString text = QStringLiteral("開きますか？\n\nx-foo:<b>bold</b>&amp;");
    platform::QtDialogs dialogs;
    QString title;
    QString shown;
    QStringList buttons;
    whenModalShown([&](QDialog *dialog) {
        auto *box = qobject_cast<QMessageBox *>(dialog);
        QVERIFY(box);
        title = box->windowTitle();
        // Two checks in one: with another text format, shown stays empty and the later comparison
        // with the text fails. Under automatic format detection the "<b>" in the text could be
        // taken for markup.
        shown = box->textFormat() == Qt::PlainText ? box->text() : QString();
        buttons = buttonTexts(box);
        if (key == 0)
            box->button(QMessageBox::Yes)->click();
        else
            QTest::keyClick(box, Qt::Key(key));
    });
    QCOMPARE(dialogs.askYesNo(nullptr, text, QStringLiteral("外部プログラム")), yes);
    QCOMPARE(title, QStringLiteral("外部プログラム"));
    QCOMPARE(shown, text);
    // Together with the two texts below, this rules out a third button.
    QCOMPARE(buttons.size(), 2);
    QVERIFY2(buttons.contains(QStringLiteral("はい(&Y)"))
                 && buttons.contains(QStringLiteral("いいえ(&N)")),
             qPrintable(buttons.join(QLatin1Char('|'))));
}

// Not the current folder (a terminal's, wherever the program was started from).
void TestTranslations::folderPickerStartFolder_data()
{
    QTest::addColumn<QString>("start"); // below the test's folder; "-": none asked for
    QTest::addColumn<bool>("opensThere");

    // "-" leads to the call without a start folder, so the default of that parameter is covered as
    // well.
    QTest::newRow("none asked for: home") << u"-"_qs << false;
    QTest::newRow("a folder") << u"Board"_qs << true;
    QTest::newRow("a folder that is not there: home") << u"Gone"_qs << false;
    QTest::newRow("a file: home") << u"Board/BBS.htm"_qs << false;
}

void TestTranslations::folderPickerStartFolder()
{
    QFETCH(QString, start);
    QFETCH(bool, opensThere);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(QDir(folder.path()).mkpath(u"Board"_qs));
    QFile file(folder.filePath(u"Board/BBS.htm"_qs));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString before = QDir::currentPath();
    // The test's folder is made the current one, so that a picker falling back to the current
    // folder opens there and not at home, and the last comparison tells the two apart.
    QVERIFY(QDir::setCurrent(folder.path()));
    platform::QtDialogs dialogs;
    QString opened;
    whenModalShown([&](QDialog *dialog) {
        auto *picker = qobject_cast<QFileDialog *>(dialog);
        QVERIFY(picker);
        opened = picker->directory().absolutePath();
        dialog->reject();
    });
    const std::optional<QString> picked =
        start == u"-" ? dialogs.pickFolder(nullptr, FolderPrompt)
                      : dialogs.pickFolder(nullptr, FolderPrompt, folder.filePath(start));
    // Put back before the results are compared, because a failing QCOMPARE returns at once and
    // would leave the following tests in a folder that is about to be removed.
    QVERIFY(QDir::setCurrent(before));
    QCOMPARE(picked, std::nullopt);
    // "Board" must open as <test folder>/Board, while "Gone" and "Board/BBS.htm" must both end at
    // the home folder: the first does not exist and the second exists but is no folder.
    QCOMPARE(opened, opensThere ? folder.filePath(start) : QDir::homePath());
}

void TestTranslations::webViewMenu_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("japanese");
    QTest::newRow("Back") << int(QWebEnginePage::Back) << QStringLiteral("戻る");
    QTest::newRow("Forward") << int(QWebEnginePage::Forward) << QStringLiteral("進む");
    QTest::newRow("Paste") << int(QWebEnginePage::Paste) << QStringLiteral("貼り付け");
    QTest::newRow("View page source")
        << int(QWebEnginePage::ViewSource) << QStringLiteral("ページのソースを表示");
}

void TestTranslations::webViewMenu()
{
    QFETCH(int, action);
    QFETCH(QString, japanese);
    // The action texts can be read from a bare page, so neither a view nor a load is needed.
    QWebEnginePage page;
    QCOMPARE(page.action(QWebEnginePage::WebAction(action))->text(), japanese);
}

namespace {

// Waits for the view's next load to end; false when none ends in time.
bool nextLoadEnds(platform::WebView &view, bool &ok)
{
    // The spy sees only signals sent after it is made. Callers therefore start a load and come
    // here straight away, without running the event loop in between.
    QSignalSpy finished(&view, &platform::WebView::loadFinished);
    if (!finished.wait(30000))
        return false;
    // The signal's own argument goes to ok. A load that fails still returns true here with ok
    // false, so callers check the two separately.
    ok = finished.takeFirst().at(0).toBool();
    return true;
}

QString plainTextOf(const platform::WebView &view)
{
    // Turns the callback into a blocking call by running a local event loop until the text
    // arrives. If the guard ends the loop first, the text is still empty and the callers' searches
    // in it fail.
    QString text;
    QEventLoop loop;
    view.toPlainText([&](const QString &plain) {
        text = plain;
        loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit); // a guard; the callback ends it
    loop.exec();
    return text;
}

} // namespace

void TestTranslations::webEngineErrorPage_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("board");
    QTest::addColumn<QString>("shownAddress");
    // A port on which nothing listens.
    QTcpServer closed;
    // Without a port argument the system picks a free one. The address is put together while the
    // server still listens, because serverPort() gives 0 once it is closed.
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QString address = QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort());
    closed.close();
    QTest::newRow("unreachable address") << address << false << address;
    QTest::newRow("missing file") << QStringLiteral("\\BBS.htm") << false
                                  << QStringLiteral("file:///BBS.htm");
    // A missing board gets the program's own page in its place, not the engine's error
    // page (tst_live_board, missingBoardToldAndBack).
}

void TestTranslations::webEngineErrorPage()
{
    QFETCH(QString, target);
    QFETCH(bool, board);
    QFETCH(QString, shownAddress);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Loaded first so that the history has a page before the failed address to go back to.
    const QString firstPage = folder.filePath(QStringLiteral("first.html"));
    QFile file(firstPage);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<p>first page</p>");
    file.close();

    board::BoardView view;
    view.resize(400, 300);
    view.show();
    bool ok = false;
    // Started says only that the load is under way; how it ended comes from nextLoadEnds().
    QCOMPARE(view.navigate(firstPage), platform::NavigateResult::Started);
    QVERIFY(nextLoadEnds(view, ok));
    QVERIFY(ok);

    // The failed load ends once the error page is shown, not ok, at the failed address.
    QCOMPARE(board ? view.navigateToBoard(target) : view.navigate(target),
             platform::NavigateResult::Started);
    QVERIFY(nextLoadEnds(view, ok));
    QVERIFY(!ok);
    QCOMPARE(view.url(), QUrl(shownAddress));
    QString text = plainTextOf(view);
    QVERIFY2(text.contains(QStringLiteral("ページを表示できません。")), qPrintable(text));
    QVERIFY2(text.contains(QUrl(shownAddress).toDisplayString()), qPrintable(text));

    // The history holds the failed address as one page, with the page before it.
    QVERIFY(view.canGoBack());
    // With the history [first page, failed address], one step back reaches the first page and
    // nothing lies before it. Had the error page taken an entry of its own, the same step would
    // land on the failed address instead.
    view.goBack();
    QVERIFY(nextLoadEnds(view, ok));
    QVERIFY(ok);
    QCOMPARE(view.url(), QUrl::fromLocalFile(firstPage));
    QVERIFY(!view.canGoBack());
    // Going forward loads the failed address again, so it ends not ok a second time and the error
    // page has to be shown anew.
    view.goForward();
    QVERIFY(nextLoadEnds(view, ok));
    QVERIFY(!ok);
    QCOMPARE(view.url(), QUrl(shownAddress));
    text = plainTextOf(view);
    QVERIFY2(text.contains(QStringLiteral("ページを表示できません。")), qPrintable(text));

    // A refresh tries the address again and fails again.
    view.refresh();
    QVERIFY(nextLoadEnds(view, ok));
    QVERIFY(!ok);
    QCOMPARE(view.url(), QUrl(shownAddress));
    text = plainTextOf(view);
    QVERIFY2(text.contains(QStringLiteral("ページを表示できません。")), qPrintable(text));
}

// Written out instead of using QTEST_MAIN, because prepareWebEngine() has to run before the
// application object exists.
int main(int argc, char *argv[])
{
    platform::prepareWebEngine();
    QApplication application(argc, argv);
    TestTranslations test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_translations.moc"
