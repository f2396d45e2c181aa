// SPDX-License-Identifier: GPL-3.0-or-later
// The settings window, driven through its real controls with the dialogs answered by the test.

#include "settings_window.h"

#include "posting.h"

#include "cp932.h"
#include "path_resolver.h"
#include "scripted_dialogs.h"
#include "settings_keys.h"
#include "settings_layout.h"
#include "settings_store.h"
#include "signal_wait.h"
#include "window_services.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHash>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using platform::WindowRole;
namespace layout = settings_window::layout;

namespace {

// The wording is compared in full, so a change to the window's messages or the folder prompt has
// to be made here as well. boardCheck uses the first two, folderPicker the third.
const QString BoardMissingText = QStringLiteral("ファイルの場所を指定してください。");
const QString BoardMissingTitle = QStringLiteral("ファイルが見つかりません。");
const QString FolderPrompt = QStringLiteral("ログファイルが存在する場所を選んでください。");

// A program folder with its settings file, the test's dialogs and the window services with
// the settings window registered.
struct Fixture
{
    // The order of these members matters: the store is built from the folder's path and the
    // services from the dialogs. Destruction runs the other way round, so the services go first
    // while the dialogs, the store and the folder still exist.
    QTemporaryDir programDir;
    settings::SettingsStore store{programDir.path()};
    testing::ScriptedDialogs dialogs;
    platform::WindowServices services{dialogs};

    Fixture()
    {
        // The factory captures this fixture and runs when a window is opened, not here. A test can
        // therefore fill the store between building the fixture and calling open(), and the window
        // starts from those values.
        services.registerWindow(WindowRole::Settings, [this](platform::WindowServices &s) {
            return new settings_window::SettingsWindow(s, store);
        });
    }

    // A call while the window is open hands back the same window without loading it again, which
    // secondShowDoesNotReload relies on. After a close, it makes a new one.
    platform::Window *open() { return services.show(WindowRole::Settings); }

    // Finds a control by object name in the window that is open now. It gives null when no window
    // is open or when the name belongs to another type. The look-up is repeated at every call, so
    // the accessors below stay usable after a close and a new opening, while a pointer kept by the
    // test does not.
    template <typename Control>
    Control *control(const char *name) const
    {
        platform::Window *window = services.window(WindowRole::Settings);
        if (!window)
            return nullptr;
        return window->findChild<Control *>(QLatin1String(name));
    }

    QLineEdit *nameBox() const { return control<QLineEdit>("nameBox"); }
    QLineEdit *folderBox() const { return control<QLineEdit>("folderBox"); }
    QLineEdit *pictureBox() const { return control<QLineEdit>("pictureBox"); }
    QComboBox *colourBox() const { return control<QComboBox>("colourBox"); }
    QComboBox *hostBox() const { return control<QComboBox>("hostBox"); }
    QRadioButton *clientOption() const { return control<QRadioButton>("clientOption"); }
    QRadioButton *hostOption() const { return control<QRadioButton>("hostOption"); }
    QPushButton *saveButton() const { return control<QPushButton>("saveButton"); }
    QPushButton *closeButton() const { return control<QPushButton>("closeButton"); }

    bool isOpen() const { return services.isLoaded(WindowRole::Settings); }

    // Clicks the save button and waits until the look for the board file has ended and its
    // result is shown. The look runs off the window's thread, so nothing of it is shown at
    // the click's return.
    bool saveAndWaitForCheck() const
    {
        // The cast gives null when no settings window is open, and the helper then reports failure
        // instead of clicking a missing button.
        auto *window =
            qobject_cast<settings_window::SettingsWindow *>(services.window(WindowRole::Settings));
        if (!window)
            return false;
        // The spy has to exist before the click, because it records only signals sent after it was
        // connected.
        QSignalSpy checked(window, &settings_window::SettingsWindow::boardCheckEnded);
        const qsizetype messagesBefore = dialogs.messages.size();
        QTest::mouseClick(saveButton(), Qt::LeftButton);
        // A message or a closed window at this point means the click itself already produced an
        // outcome, such as a settings file that could not be written. No check result is then to
        // be waited for, and the helper returns false.
        if (dialogs.messages.size() != messagesBefore || !isOpen())
            return false;
        // Runs the event loop until the signal arrives or the spy's time limit passes, and gives
        // false in the second case. Callers read the messages and isOpen() straight afterwards, so
        // the window must have shown its result by the time the signal has been handled.
        return checked.wait();
    }

    // A folder under the program folder, created on disk; with a board file when asked.
    enum class Board { Missing, Present };
    // Returns the absolute path, ready to be typed into the folder box. With Board::Missing only
    // the folder is made, and boardCheck uses that to put a folder where the file would be.
    QString makeFolder(const QString &relative, Board board) const
    {
        const QString path = programDir.filePath(relative);
        // Missing parents are created too, and a folder that already exists is no error, so
        // several calls may share a parent.
        QDir().mkpath(path);
        if (board == Board::Present) {
            QFile file(path + QStringLiteral("/BBS.htm"));
            file.open(QIODevice::WriteOnly);
            file.write("<html></html>\r\n");
        }
        return path;
    }

    // The raw bytes of the settings file, so that tests can check encoding, line ends and order,
    // which reading through the store would hide. A missing file gives an empty array, the same as
    // an empty one.
    QByteArray settingsBytes() const
    {
        QFile file(programDir.filePath(QStringLiteral("ZEPA")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll();
    }

    void writeSettingsBytes(const QByteArray &bytes) const
    {
        // Opening for writing empties the file first, so the bytes given become its whole content.
        // The file is flushed and closed when the function returns, before the test opens the
        // window.
        QFile file(programDir.filePath(QStringLiteral("ZEPA")));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    }
};

// Expected texts pass through code page 932 before they are compared, because the settings file
// and the board file are checked as bytes in that encoding.
QByteArray sjis(const QString &text)
{
    return platform::cp932::encode(text);
}

// A line of the mount table: the share //fileserver/office mounted at `mountPoint`.
QByteArray shareMountLine(const QString &mountPoint)
{
    // The layout is that of Linux's mountinfo: the mount point is the fifth field, and after the
    // lone dash come the file system type and the source, here the share. For a mount point
    // /tmp/t/mnt, a path below //fileserver/office is to be found below /tmp/t/mnt.
    return "61 30 0:52 / " + QFile::encodeName(mountPoint)
           + " rw,relatime - cifs //fileserver/office rw,vers=3.1.1,addr=192.0.2.7\n";
}

// Picks an entry from the colour box's list the way a user does: open the list, move to
// the entry, confirm.
void pickEntry(QComboBox *box, const QString &text)
{
    // Goes through the real popup because a pick is what colours the text; setting the box's text
    // would not count as one (see colourChangesOnlyOnPick). A failed check in here leaves only
    // this helper: the failure is recorded and the calling test goes on.
    QAbstractItemView *view = box->view();
    box->showPopup();
    QVERIFY2(testing::waitUntilEvent(view, QEvent::Show, [view] { return view->isVisible(); }),
             "the colour list did not open");
    // This only moves the highlight; the Return key below makes the pick. The text must be an
    // entry of the list, since findText gives -1 otherwise and the index is then invalid.
    view->setCurrentIndex(box->model()->index(box->findText(text), 0));
    QTest::keyClick(view, Qt::Key_Return);
    // Waiting for the list to close keeps the next key or click of the test from going to the
    // popup instead of the window.
    QVERIFY2(testing::waitUntilEvent(view, QEvent::Hide, [view] { return !view->isVisible(); }),
             "the colour list did not close on Return");
}

// The box is editable, so its text is drawn by the inner line edit, and that edit's palette is the
// one that counts. The same holds for the background below.
QColor textColour(const QComboBox *box)
{
    return box->lineEdit()->palette().color(QPalette::Text);
}

QColor background(const QComboBox *box)
{
    // With no colour group named, the palette answers for the edit's present state. For a shut
    // host box that is the disabled group, which is what the user then sees.
    return box->lineEdit()->palette().color(QPalette::Base);
}

QColor buttonFace()
{
    // Names the active group outright, so the value is the one set in initTestCase, (212, 208,
    // 200), whatever window is active at the moment.
    return QApplication::palette().color(QPalette::Active, QPalette::Button);
}

QColor windowColour()
{
    return QApplication::palette().color(QPalette::Active, QPalette::Base);
}

// The colour on screen at the right end of the box's text area, clear of a short text.
QColor shownBackground(QComboBox *box)
{
    QLineEdit *edit = box->lineEdit();
    // Draws the edit into an image and reads one pixel, three in from the right edge on the middle
    // row: (97, 10) for an edit of 100 by 20. This catches a style that ignores the palette, which
    // background() alone would miss.
    const QImage image = edit->grab().toImage();
    return image.pixelColor(image.width() - 3, image.height() / 2);
}

} // namespace

// Qt Test runs the private slots in the order declared: initTestCase once at the start, then each
// test, called once per row when a slot of the same name ending in _data fills a table. Each test
// builds its own Fixture, so folder, settings and dialogs are not shared; the application's
// palette and clipboard are. A new test has to be declared among these slots to be run.
class TestSettingsWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void layout_data();
    // Shares its name with the namespace alias layout. Inside the class, layout::Places still
    // reaches the namespace, because a name before :: is looked up without regard to functions.
    void layout();
    void window();
    void nameAndFolderBoxLooks();
    void opening_data();
    void opening();
    void savedRoleAndHost_data();
    void savedRoleAndHost();
    void clientHostClient();
    void saveWritesAllSixKeys();
    void storedColourWrittenBackUnchanged_data();
    void storedColourWrittenBackUnchanged();
    void colourChangesOnlyOnPick();
    void typingIntoColourBoxChangesNothing_data();
    void typingIntoColourBoxChangesNothing();
    void folderPicker_data();
    void folderPicker();
    void folderPickerStartFolder_data();
    void folderPickerStartFolder();
    void fileOpenDialogCancel();
    void boardCheck_data();
    void boardCheck();
    void pickedFolderWithClosingSeparatorIsFound();
    void missingBoardThenCloseKeepsNewValues();
    void onlyTheLatestSaveDecides();
    void closingWritesNothing_data();
    void closingWritesNothing();
    void secondShowDoesNotReload();
    void postAfterSaveUsesNewValues();
    void failedSaveKeepsWindowOpen();
};

void TestSettingsWindow::initTestCase()
{
    // System colours that differ from each other and from the colours the window sets
    // itself, so that each look can be told apart on screen.
    QPalette system = QApplication::palette();
    // No colour group is named, so each colour goes into the active, inactive and disabled groups
    // alike. A disabled box then also shows a colour the tests can recognise.
    system.setColor(QPalette::Button, QColor(212, 208, 200));
    // Slightly off pure white on purpose of the tests: opening expects this colour in a usable
    // host box, while clientHostClient expects (255, 255, 255) after a click on the client option.
    system.setColor(QPalette::Base, QColor(255, 255, 238));
    system.setColor(QPalette::Text, QColor(16, 32, 48));
    system.setColor(QPalette::Highlight, QColor(10, 36, 106));
    // Set before the first window is created, and read back through the application palette by
    // buttonFace() and windowColour(), so the numbers stand in this one place.
    QApplication::setPalette(system);
}

void TestSettingsWindow::layout_data()
{
    // Each control of the window's layout table, with the text the user sees on it.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");

    // Controls left out here, such as the text boxes, get an empty string from value() below and
    // are expected to show nothing, since the test stores no text for them.
    const QHash<QString, QString> texts{
        {QStringLiteral("mainFrame"), QStringLiteral("Seting")},
        {QStringLiteral("nameCaption"), QStringLiteral("名前")},
        {QStringLiteral("folderCaption"), QStringLiteral("接続先")},
        {QStringLiteral("folderSearchButton"), QStringLiteral("検索")},
        {QStringLiteral("pictureFrame"), QStringLiteral("画像選択")},
        {QStringLiteral("pictureSearchButton"), QStringLiteral("検索")},
        {QStringLiteral("hotlineFrame"), QStringLiteral("ホットライン設定")},
        {QStringLiteral("clientOption"), QStringLiteral("クライアント")},
        {QStringLiteral("hostOption"), QStringLiteral("ホスト")},
        {QStringLiteral("colourCaption"), QStringLiteral("文字色")},
        {QStringLiteral("saveButton"), QStringLiteral("更新")},
        {QStringLiteral("closeButton"), QStringLiteral("終了")},
    };
    // The rows come from the window's own table, so a control added there is tested without a
    // change here. If it carries a text, that text must be added to the map above, or the row
    // expects an empty one.
    for (const layout::NamedPlace &control : layout::Places) {
        const QString name = QString::fromLatin1(control.name);
        QTest::newRow(control.name) << name << texts.value(name);
    }
}

void TestSettingsWindow::layout()
{
    // Every control sits in its container at the place the window's layout table gives it
    // (15 twips to a pixel), wholly inside that container, and shows its text.
    QFETCH(QString, name);
    QFETCH(QString, text);
    const auto entry = std::find_if(
        std::begin(layout::Places), std::end(layout::Places),
        [&](const layout::NamedPlace &control) { return name == QLatin1String(control.name); });
    QVERIFY(entry != std::end(layout::Places));
    const layout::Place &at = entry->place;

    Fixture f;
    // Role 1 is the case in which the host box is usable (see opening). No host is stored with it,
    // so the box is still expected to be empty.
    f.store.write(settings::Role, QStringLiteral("1"));
    platform::Window *window = f.open();
    QVERIFY(window);
    QCOMPARE(window->size(), QSize(layout::ClientWidth / 15, layout::ClientHeight / 15));
    // Counts the matches instead of taking the first. Names have to be unique in the window,
    // because Fixture::control() looks controls up by name alone.
    const auto matches = window->findChildren<QWidget *>(name);
    QCOMPARE(matches.size(), 1);
    QWidget *widget = matches.first();

    const QWidget *parent = widget->parentWidget();
    // An empty container name in the table stands for the window itself; otherwise it is the
    // object name of the enclosing frame.
    QCOMPARE(parent == window ? QString() : parent->objectName(),
             QString::fromLatin1(entry->container));
    // geometry() is relative to the parent, and so are the places in the table. The check on the
    // parent above is therefore needed for these numbers to mean anything.
    QCOMPARE(widget->geometry(), QRect(at.left / 15, at.top / 15, at.width / 15, at.height / 15));
    QVERIFY2(parent->rect().contains(widget->geometry()),
             qPrintable(QStringLiteral("%1 reaches out of its container").arg(name)));

    // The text is read in a different way for each kind of widget. Push buttons and radio buttons
    // share the QAbstractButton branch. A kind not handled here fails the test instead of passing
    // with an empty text.
    QString shown;
    if (auto *label = qobject_cast<QLabel *>(widget))
        shown = label->text();
    else if (auto *button = qobject_cast<QAbstractButton *>(widget))
        shown = button->text();
    else if (auto *frame = qobject_cast<QGroupBox *>(widget))
        shown = frame->title();
    else if (auto *edit = qobject_cast<QLineEdit *>(widget))
        shown = edit->text();
    else if (auto *combo = qobject_cast<QComboBox *>(widget))
        shown = combo->currentText();
    else
        QFAIL("control of an unexpected kind");
    QCOMPARE(shown, text);
    // A widget counts as visible only when its ancestors are shown too, so a hidden frame would
    // fail its controls as well.
    QVERIFY(widget->isVisible());
}

void TestSettingsWindow::window()
{
    Fixture f;
    platform::Window *window = f.open();
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), QStringLiteral("設定"));
    QCOMPARE(window->parentWidget(), nullptr);
    QCOMPARE(window->role(), WindowRole::Settings);
    // Plain numbers, unlike in layout(), so a changed constant in the layout table is noticed
    // here: 6765 / 15 = 451 and 3675 / 15 = 245.
    QCOMPARE(window->size(), QSize(451, 245)); // 6765 x 3675 twips
    // Equal smallest and largest sizes are how a widget is kept from being resized.
    QCOMPARE(window->minimumSize(), window->maximumSize());
    const Qt::WindowFlags flags = window->windowFlags();
    // The window type is a value spread over several bits and not a single flag, so it has to be
    // masked out before it is compared.
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(window->isVisible());
}

void TestSettingsWindow::nameAndFolderBoxLooks()
{
    Fixture f;
    f.open();
    const QColor highlight = QApplication::palette().color(QPalette::Active, QPalette::Highlight);
    for (QLineEdit *box : {f.nameBox(), f.folderBox()}) {
        QVERIFY(box);
        // family() gives the family that was asked for, not the one the system found for it, so
        // the font need not be installed where the test runs.
        QCOMPARE(box->font().family(), QStringLiteral("ＭＳ ゴシック"));
        QCOMPARE(box->font().pointSize(), 9);
        QCOMPARE(box->palette().color(QPalette::Text), highlight);
    }
    // The counterexample: the picture box keeps another text colour, so the highlight colour was
    // given to the two boxes and not to the whole window.
    QVERIFY(f.pictureBox()->palette().color(QPalette::Text) != highlight);
}

void TestSettingsWindow::opening_data()
{
    // Client selected and host box usable are separate columns because they can differ. With any
    // role other than 1 or 2 the client option is checked, yet the host box stays shut and empty.
    QTest::addColumn<QString>("storedRole");
    QTest::addColumn<bool>("clientSelected");
    QTest::addColumn<bool>("hostBoxUsable");
    QTest::addColumn<QString>("hostShown");

    // A null string means that no role is written to the file at all.
    QTest::newRow("no role stored") << QString() << true << false << QString();
    QTest::newRow("role 1") << QStringLiteral("1") << true << true << QStringLiteral("SALES-PC2");
    QTest::newRow("role 2") << QStringLiteral("2") << false << false << QString();
    QTest::newRow("unknown role") << QStringLiteral("client") << true << false << QString();
    // The stored value has to match as a whole. Looking at the first character alone would take 12
    // for role 1 and open the host box.
    QTest::newRow("role 12") << QStringLiteral("12") << true << false << QString();
}

void TestSettingsWindow::opening()
{
    QFETCH(QString, storedRole);
    QFETCH(bool, clientSelected);
    QFETCH(bool, hostBoxUsable);
    QFETCH(QString, hostShown);

    Fixture f;
    f.store.write(settings::UserName, QStringLiteral("OFFICE-PC7"));
    f.store.write(settings::LogFolder, QStringLiteral("z:\\share\\board"));
    f.store.write(settings::Colour, QStringLiteral("Green"));
    f.store.write(settings::Picture, QStringLiteral("C:\\Pictures\\cat.gif"));
    // Tests for null and not for empty, so that a row could also store an empty role.
    if (!storedRole.isNull())
        f.store.write(settings::Role, storedRole);
    f.store.write(settings::Host, QStringLiteral("SALES-PC2"));
    f.open();

    QCOMPARE(f.nameBox()->text(), QStringLiteral("OFFICE-PC7"));
    QCOMPARE(f.folderBox()->text(), QStringLiteral("z:\\share\\board"));
    QCOMPARE(f.colourBox()->currentText(), QStringLiteral("Green"));
    QCOMPARE(f.pictureBox()->text(), QStringLiteral("C:\\Pictures\\cat.gif"));
    QStringList entries;
    for (int i = 0; i < f.colourBox()->count(); ++i)
        entries << f.colourBox()->itemText(i);
    QCOMPARE(entries, QStringList({"Black", "Blue", "Red", "Green"}));

    QCOMPARE(f.clientOption()->isChecked(), clientSelected);
    QCOMPARE(f.hostOption()->isChecked(), !clientSelected);
    QComboBox *host = f.hostBox();
    // The stored host is shown as text in the edit and is not added to the drop-down list, which
    // stays empty.
    QCOMPARE(host->count(), 0);
    QCOMPARE(host->isEnabled(), hostBoxUsable);
    QCOMPARE(host->currentText(), hostShown);
    // A box usable from the start has the system's window colour, (255, 255, 238) here; a shut one
    // has the button colour, (212, 208, 200).
    const QColor expectedBackground = hostBoxUsable ? windowColour() : buttonFace();
    QCOMPARE(background(host), expectedBackground);
    // What the user sees, not only what the palette says.
    QCOMPARE(shownBackground(host), expectedBackground);
}

void TestSettingsWindow::savedRoleAndHost_data()
{
    QTest::addColumn<QString>("storedRole");
    QTest::addColumn<QString>("pick"); // "", "client" or "host"
    QTest::addColumn<QString>("typedHost");
    QTest::addColumn<QString>("savedRole");
    QTest::addColumn<QString>("savedHost");

    // The client option is checked by default, so 1 is written. The host box is shut and empty,
    // and the save writes that empty text over the stored SALES-PC2.
    QTest::newRow("no role, options untouched") << QString() << ""
                                                << ""
                                                << "1"
                                                << "";
    // The client option is already checked here, so the click does not change its state. It must
    // still open the host box and bring the stored host back, which means the window has to react
    // to the click and not to a change of state.
    QTest::newRow("no role, client picked") << QString() << "client"
                                            << ""
                                            << "1"
                                            << "SALES-PC2";
    QTest::newRow("role 2, untouched") << "2"
                                       << ""
                                       << ""
                                       << "2"
                                       << "";
    QTest::newRow("role 1, untouched") << "1"
                                       << ""
                                       << ""
                                       << "1"
                                       << "SALES-PC2";
    // Spaces around the name are kept, both at the front and at the end.
    QTest::newRow("role 1, host typed") << "1"
                                        << ""
                                        << "  PC-9 "
                                        << "1"
                                        << "  PC-9 ";
    // The backspace character is a mark for the test below: empty the box by keyboard. A plain
    // empty string there means that the box is left alone.
    QTest::newRow("role 1, host emptied") << "1"
                                          << ""
                                          << "\b"
                                          << "1"
                                          << "";
    // Picking the host role empties the host box, and the save then writes that empty text over
    // the stored host.
    QTest::newRow("role 1, host picked") << "1"
                                         << "host"
                                         << ""
                                         << "2"
                                         << "";
    QTest::newRow("role 2, client picked") << "2"
                                           << "client"
                                           << ""
                                           << "1"
                                           << "SALES-PC2";
}

void TestSettingsWindow::savedRoleAndHost()
{
    QFETCH(QString, storedRole);
    QFETCH(QString, pick);
    QFETCH(QString, typedHost);
    QFETCH(QString, savedRole);
    QFETCH(QString, savedHost);

    Fixture f;
    if (!storedRole.isNull())
        f.store.write(settings::Role, storedRole);
    f.store.write(settings::Host, QStringLiteral("SALES-PC2"));
    f.open();
    if (pick == "client")
        QTest::mouseClick(f.clientOption(), Qt::LeftButton);
    else if (pick == "host")
        QTest::mouseClick(f.hostOption(), Qt::LeftButton);
    if (typedHost == "\b") {
        f.hostBox()->lineEdit()->selectAll();
        QTest::keyClick(f.hostBox()->lineEdit(), Qt::Key_Backspace);
    } else if (!typedHost.isEmpty()) {
        // The box already holds the stored host, and typed keys would be added to it: without
        // this, PC-9 would be entered after SALES-PC2.
        f.hostBox()->lineEdit()->clear();
        QTest::keyClicks(f.hostBox()->lineEdit(), typedHost);
    }
    // The result of the board check is not awaited. The settings are written within the click, so
    // the bytes can be read at once.
    QTest::mouseClick(f.saveButton(), Qt::LeftButton);

    const QByteArray bytes = f.settingsBytes();
    // The line end belongs to the text looked for, so the value has to match up to its last
    // character: 1 does not pass for 12, and a lost space at the end of the host is noticed.
    QVERIFY(bytes.contains(sjis(QStringLiteral("やくわり=") + savedRole + "\r\n")));
    QVERIFY(bytes.contains(sjis(QStringLiteral("ほすと=") + savedHost + "\r\n")));
    QCOMPARE(f.store.read(settings::Role), savedRole);
}

void TestSettingsWindow::clientHostClient()
{
    Fixture f;
    f.store.write(settings::Role, QStringLiteral("1"));
    f.store.write(settings::Host, QStringLiteral("SALES-PC2"));
    f.open();
    QComboBox *host = f.hostBox();
    host->lineEdit()->clear();
    QTest::keyClicks(host->lineEdit(), QStringLiteral("TYPED-PC"));
    QCOMPARE(host->currentText(), QStringLiteral("TYPED-PC"));

    QTest::mouseClick(f.hostOption(), Qt::LeftButton);
    QVERIFY(f.hostOption()->isChecked());
    QVERIFY(!host->isEnabled());
    QCOMPARE(host->currentText(), QString());
    QCOMPARE(background(host), buttonFace());
    QCOMPARE(shownBackground(host), buttonFace());

    QTest::mouseClick(f.clientOption(), Qt::LeftButton);
    QVERIFY(f.clientOption()->isChecked());
    QVERIFY(host->isEnabled());
    // The typed TYPED-PC was dropped when the host role was picked. Coming back to client shows
    // the stored name, not the last one entered.
    QCOMPARE(host->currentText(), QStringLiteral("SALES-PC2"));
    // After a click the box is pure white and not the system's window colour, which it has when
    // the window opens with role 1.
    QCOMPARE(background(host), QColor(255, 255, 255));
    QCOMPARE(shownBackground(host), QColor(255, 255, 255));
    QVERIFY(!f.dialogs.unexpectedDialog);
}

void TestSettingsWindow::saveWritesAllSixKeys()
{
    Fixture f;
    const QString folder = f.makeFolder(QStringLiteral("share"), Fixture::Board::Present);
    // Dialog answers are queued in advance, because the button's handler asks for one during the
    // click and the test has no turn in between.
    f.dialogs.fileAnswers.enqueue(QStringLiteral("/pics/cat.gif"));
    // Shows that the file starts out empty, so every byte compared below comes from the save.
    QVERIFY(f.settingsBytes().isEmpty());
    f.open();

    QTest::keyClicks(f.nameBox(), QStringLiteral("OFFICE-PC7"));
    QTest::keyClicks(f.folderBox(), folder);
    pickEntry(f.colourBox(), QStringLiteral("Green"));
    QTest::mouseClick(f.control<QPushButton>("pictureSearchButton"), Qt::LeftButton);
    QTest::mouseClick(f.clientOption(), Qt::LeftButton); // no role stored: host box shut
    QTest::keyClicks(f.hostBox()->lineEdit(), QStringLiteral("SALES-PC2"));
    QVERIFY(f.saveAndWaitForCheck());

    // The whole file is compared: five sections with six keys, in this order and with CR LF line
    // ends. The last section holds both role and host.
    const QByteArray expected =
        sjis(QStringLiteral("[なまえ]\r\nなまえぇ=OFFICE-PC7\r\n"
                            "[ぱす]\r\nぱすぅ=%1\r\n"
                            "[いろ]\r\nいろぉ=Green\r\n"
                            "[え]\r\nえがら=/pics/cat.gif\r\n"
                            "[ネット]\r\nやくわり=1\r\nほすと=SALES-PC2\r\n")
                 .arg(folder));
    QCOMPARE(f.settingsBytes(), expected);
    QCOMPARE(f.store.read(settings::UserName), QStringLiteral("OFFICE-PC7"));
    QCOMPARE(f.store.read(settings::LogFolder), folder);
    QCOMPARE(f.store.read(settings::Colour), QStringLiteral("Green"));
    QCOMPARE(f.store.read(settings::Picture), QStringLiteral("/pics/cat.gif"));
    QCOMPARE(f.store.read(settings::Role), QStringLiteral("1"));
    QCOMPARE(f.store.read(settings::Host), QStringLiteral("SALES-PC2"));
    QVERIFY(f.dialogs.messages.isEmpty());
    QVERIFY(!f.isOpen());

    // Unchanged values are written too: a second save over a file with only the name in it.
    Fixture g;
    g.writeSettingsBytes(sjis(QStringLiteral("[なまえ]\r\nなまえぇ=A\r\n")));
    g.open();
    QTest::mouseClick(g.saveButton(), Qt::LeftButton);
    // Settings missing from the file come back as empty values, with one exception: the role
    // becomes 1, because the client option is checked when none is stored.
    QCOMPARE(g.settingsBytes(),
             sjis(QStringLiteral("[なまえ]\r\nなまえぇ=A\r\n[ぱす]\r\nぱすぅ=\r\n"
                                 "[いろ]\r\nいろぉ=\r\n[え]\r\nえがら=\r\n"
                                 "[ネット]\r\nやくわり=1\r\nほすと=\r\n")));
}

void TestSettingsWindow::storedColourWrittenBackUnchanged_data()
{
    QTest::addColumn<QByteArray>("storedLine"); // bytes of the colour line in ZEPA, if any
    QTest::addColumn<QString>("shown");

    QTest::newRow("not in the list") << QByteArray("Purple") << QStringLiteral("Purple");
    // The text must not be turned into the matching entry Blue; the user's spelling goes back to
    // the file as it was.
    QTest::newRow("list entry in other case") << QByteArray("blue") << QStringLiteral("blue");
    QTest::newRow("colour code") << QByteArray("#FF8800") << QStringLiteral("#FF8800");
    QTest::newRow("Japanese") << sjis(QStringLiteral("赤")) << QStringLiteral("赤");
    QTest::newRow("list entry") << QByteArray("Red") << QStringLiteral("Red");
    // An array that is empty but not null writes the key with nothing after it, while the null
    // array in the next row leaves out the key and its section. Both are shown as empty and saved
    // as an empty value.
    QTest::newRow("empty") << QByteArray("") << QString();
    QTest::newRow("missing") << QByteArray() << QString();
}

void TestSettingsWindow::storedColourWrittenBackUnchanged()
{
    QFETCH(QByteArray, storedLine);
    QFETCH(QString, shown);

    Fixture f;
    QByteArray file = sjis(QStringLiteral("[ネット]\r\nやくわり=2\r\n"));
    if (!storedLine.isNull())
        file += sjis(QStringLiteral("[いろ]\r\nいろぉ=")) + storedLine + "\r\n";
    f.writeSettingsBytes(file);
    f.open();
    QCOMPARE(f.colourBox()->currentText(), shown);
    QCOMPARE(f.colourBox()->lineEdit()->text(), shown);
    QTest::mouseClick(f.saveButton(), Qt::LeftButton);
    // The line ends on both sides tie the match to a complete line, so a colour with something
    // added to it would fail. A null stored line adds nothing, which leaves the empty value
    // expected for a missing key.
    QVERIFY(f.settingsBytes().contains(sjis(QStringLiteral("\r\nいろぉ=")) + storedLine + "\r\n"));
}

void TestSettingsWindow::colourChangesOnlyOnPick()
{
    Fixture f;
    f.store.write(settings::Colour, QStringLiteral("Red"));
    f.open();
    QComboBox *colour = f.colourBox();
    // The stored Red does not colour the text at opening. It starts in the normal text colour of a
    // line edit, and only a pick changes that.
    const QColor starting = textColour(colour);
    QVERIFY(starting != QColor(255, 0, 0));
    QCOMPARE(starting, QApplication::palette(colour->lineEdit()).color(QPalette::Text));

    pickEntry(colour, QStringLiteral("Blue"));
    QCOMPARE(colour->currentText(), QStringLiteral("Blue"));
    QCOMPARE(textColour(colour), QColor(0, 0, 255));

    // Keyboard selection picks too.
    QTest::keyClick(colour, Qt::Key_Down);
    QCOMPARE(colour->currentText(), QStringLiteral("Red"));
    QCOMPARE(textColour(colour), QColor(255, 0, 0));

    pickEntry(colour, QStringLiteral("Green"));
    QCOMPARE(textColour(colour), QColor(0, 255, 0));
    pickEntry(colour, QStringLiteral("Black"));
    QCOMPARE(textColour(colour), QColor(0, 0, 0));

    // Other changes of the text are no pick.
    colour->setEditText(QStringLiteral("Green"));
    QCOMPARE(textColour(colour), QColor(0, 0, 0));
    QTest::mouseClick(f.saveButton(), Qt::LeftButton);
    QCOMPARE(f.store.read(settings::Colour), QStringLiteral("Green"));
}

void TestSettingsWindow::typingIntoColourBoxChangesNothing_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("how");

    // Three stored colours times seven ways of typing give 21 rows. Blue is an entry of the list,
    // Purple is not, and the third is empty.
    for (const char *stored : {"Blue", "Purple", ""}) {
        for (const char *how :
             {"letters", "entry name", "backspace", "delete", "paste", "enter", "input method"}) {
            QTest::addRow("%s, %s", *stored ? stored : "empty", how)
                << QString::fromLatin1(stored) << QString::fromLatin1(how);
        }
    }
}

void TestSettingsWindow::typingIntoColourBoxChangesNothing()
{
    QFETCH(QString, stored);
    QFETCH(QString, how);

    Fixture f;
    f.store.write(settings::Colour, stored);
    platform::Window *window = f.open();
    QComboBox *colour = f.colourBox();
    window->activateWindow();
    colour->setFocus();
    QLineEdit *edit = colour->lineEdit();
    const QColor starting = textColour(colour);

    if (how == "letters") {
        // The keys go to the box and to its inner edit in turn, since input can arrive at either
        // of them and blocking it at one alone would leave the other open.
        QTest::keyClicks(colour, QStringLiteral("xyz"));
        QTest::keyClicks(edit, QStringLiteral("xyz"));
    } else if (how == "entry name") {
        // With everything selected, an accepted key would replace the text, so even the first
        // letter let through would show.
        edit->selectAll();
        QTest::keyClicks(colour, QStringLiteral("Red"));
    } else if (how == "backspace") {
        // The cursor is placed behind the last character so that Backspace has something to
        // delete; the Delete case below starts at the front for the same reason.
        edit->end(false);
        QTest::keyClick(colour, Qt::Key_Backspace);
        QTest::keyClick(edit, Qt::Key_Backspace);
    } else if (how == "delete") {
        edit->home(false);
        QTest::keyClick(colour, Qt::Key_Delete);
        QTest::keyClick(edit, Qt::Key_Delete);
    } else if (how == "paste") {
        QApplication::clipboard()->setText(QStringLiteral("Red"));
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    } else if (how == "enter") {
        // By default, Return in an editable combo box adds the text to the list as a new entry.
        // The count must stay at four, which matters most for Purple, a text the list does not
        // hold.
        QTest::keyClick(colour, Qt::Key_Return);
        QCOMPARE(colour->count(), 4);
    } else if (how == "input method") {
        // Text from an input method arrives as an event of its own and not as key presses, so a
        // block on keys alone would let it through.
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("赤"));
        QApplication::sendEvent(edit, &commit);
    }

    QCOMPARE(colour->currentText(), stored);
    QCOMPARE(textColour(colour), starting);
    QTest::mouseClick(f.saveButton(), Qt::LeftButton);
    QCOMPARE(f.store.read(settings::Colour), stored);
}

void TestSettingsWindow::folderPicker_data()
{
    QTest::addColumn<std::optional<QString>>("answer");
    QTest::addColumn<QString>("shown");

    const QString before = QStringLiteral("Z:\\Old\\Board");
    QTest::newRow("cancelled") << std::optional<QString>() << before;
    // The dialog was confirmed, but the choice has no path, such as a place that is no folder on
    // disk. This is a different answer from a cancel, with the same outcome: the old text stays.
    QTest::newRow("no file-system path") << std::optional<QString>(QString()) << before;
    // Shown as the system spells it: this file system tells "Board" from "board".
    QTest::newRow("mixed case") << std::optional<QString>("/Mnt/Share/Board")
                                << QStringLiteral("/Mnt/Share/Board");
    QTest::newRow("drive root") << std::optional<QString>("C:\\") << QStringLiteral("C:\\");
    QTest::newRow("Japanese and wide letters")
        << std::optional<QString>(QStringLiteral("/共有/ＢＯＡＲＤ"))
        << QStringLiteral("/共有/ＢＯＡＲＤ");
}

void TestSettingsWindow::folderPicker()
{
    QFETCH(std::optional<QString>, answer);
    QFETCH(QString, shown);

    Fixture f;
    f.store.write(settings::LogFolder, QStringLiteral("Z:\\Old\\Board"));
    platform::Window *window = f.open();
    // The answer has to be in the queue before the click that asks for it.
    f.dialogs.folderAnswers.enqueue(answer);
    QTest::mouseClick(f.control<QPushButton>("folderSearchButton"), Qt::LeftButton);
    QCOMPARE(f.dialogs.folderPrompts, QStringList{FolderPrompt});
    // The dialog must be given the settings window as its owner, and it must have been asked for
    // exactly once.
    QCOMPARE(f.dialogs.owners, QList<QWidget *>{window});
    QCOMPARE(f.folderBox()->text(), shown);
    // Picking writes nothing.
    QCOMPARE(f.store.read(settings::LogFolder), QStringLiteral("Z:\\Old\\Board"));

    // No row creates its folder, so the check ends without finding a board. That accounts for the
    // one message expected below, while the shown path is saved all the same.
    QVERIFY(f.saveAndWaitForCheck());
    QVERIFY(f.settingsBytes().contains(sjis(QStringLiteral("ぱすぅ=") + shown + "\r\n")));
    QCOMPARE(f.dialogs.messages.size(), 1);
    QVERIFY(!f.dialogs.unexpectedDialog);
}

void TestSettingsWindow::folderPickerStartFolder_data()
{
    QTest::addColumn<QString>("folderText"); // in the folder box; %1 is the program folder
    QTest::addColumn<QString>("start");      // the start folder asked for, below it

    // The test sees an empty start folder here, which is how the window asks for the home folder.
    QTest::newRow("empty box: the home folder") << QString() << QString();
    QTest::newRow("spaces only: the home folder") << u"   "_qs << QString();
    // The spaces are cut off, the backslashes become slashes, and the names take the spelling
    // found on disk: LOGS becomes Logs and board becomes Board.
    QTest::newRow("a folder in other case, with spaces")
        << u" %1\\LOGS\\board "_qs << u"%1/Logs/Board"_qs;
    // \\FileServer\office matches the mounted //fileserver/office without regard to case and is
    // replaced by the mount point; the remaining BOARD is then matched to Board on disk.
    QTest::newRow("a share name: its mount")
        << u"\\\\FileServer\\office\\BOARD"_qs << u"%1/mnt/Board"_qs;
}

void TestSettingsWindow::folderPickerStartFolder()
{
    QFETCH(QString, folderText);
    QFETCH(QString, start);
    Fixture f;
    f.makeFolder(u"Logs/Board"_qs, Fixture::Board::Present);
    f.makeFolder(u"mnt/Board"_qs, Fixture::Board::Present);
    // Has to be a named object: it stands in for the workstation's mounts until the end of its
    // scope, and an unnamed one would be gone before the click.
    const platform::ScopedShareEnvironment mounts(
        {shareMountLine(f.programDir.filePath("mnt")), {}});
    f.open();
    f.folderBox()->setText(folderText.arg(f.programDir.path()));
    // A cancel is enough, since this test looks only at the start folder the dialog was asked to
    // open at.
    f.dialogs.folderAnswers.enqueue(std::nullopt);
    QTest::mouseClick(f.control<QPushButton>("folderSearchButton"), Qt::LeftButton);
    QCOMPARE(f.dialogs.folderStarts, QStringList{start.arg(f.programDir.path())});
    QVERIFY(!f.dialogs.unexpectedDialog);
}

void TestSettingsWindow::fileOpenDialogCancel()
{
    Fixture f;
    f.store.write(settings::Picture, QStringLiteral("C:\\Pictures\\old.gif"));
    platform::Window *window = f.open();
    QPushButton *search = f.control<QPushButton>("pictureSearchButton");
    QCOMPARE(f.pictureBox()->text(), QStringLiteral("C:\\Pictures\\old.gif"));

    // Cancel before any choice in this opening: the dialog's file name is empty.
    f.dialogs.fileAnswers.enqueue(std::nullopt);
    QTest::mouseClick(search, Qt::LeftButton);
    // Unlike the folder dialog, a cancelled file dialog changes the box: it takes the dialog's
    // file name, which is still empty, and the stored old.gif disappears from view.
    QCOMPARE(f.pictureBox()->text(), QString());

    f.dialogs.fileAnswers.enqueue(QStringLiteral("/home/user/Cat.GIF"));
    QTest::mouseClick(search, Qt::LeftButton);
    QCOMPARE(f.pictureBox()->text(), QStringLiteral("/home/user/Cat.GIF"));

    // A cancel after a choice puts the chosen file back, over whatever was typed.
    f.pictureBox()->clear();
    QTest::keyClicks(f.pictureBox(), QStringLiteral("typed.png"));
    f.dialogs.fileAnswers.enqueue(std::nullopt);
    QTest::mouseClick(search, Qt::LeftButton);
    QCOMPARE(f.pictureBox()->text(), QStringLiteral("/home/user/Cat.GIF"));
    QCOMPARE(f.dialogs.fileDialogsShown, 3);
    QCOMPARE(f.dialogs.owners, QList<QWidget *>(3, window));
    // Neither the choice nor the cancels reached the settings file, which changes only on a save.
    QCOMPARE(f.store.read(settings::Picture), QStringLiteral("C:\\Pictures\\old.gif"));

    // A new opening forgets the earlier choice.
    QTest::mouseClick(f.closeButton(), Qt::LeftButton);
    f.open();
    f.dialogs.fileAnswers.enqueue(std::nullopt);
    // The button is looked up again, because the pointer taken at the start belongs to the window
    // that was closed.
    QTest::mouseClick(f.control<QPushButton>("pictureSearchButton"), Qt::LeftButton);
    QCOMPARE(f.pictureBox()->text(), QString());
    QVERIFY(!f.dialogs.unexpectedDialog);
}

void TestSettingsWindow::boardCheck_data()
{
    QTest::addColumn<QString>("boardAt"); // folder holding BBS.htm, under the program folder
    QTest::addColumn<QString>("typed");   // folder box text; %1 is the program folder
    QTest::addColumn<bool>("found");

    QTest::newRow("board there") << "share/board"
                                 << "%1/share/board" << true;
    QTest::newRow("backslashes") << "share/board"
                                 << "%1\\share\\board" << true;
    QTest::newRow("spaces around") << "share/board"
                                   << "   %1/share/board  " << true;
    QTest::newRow("mixed case") << "Share/Board"
                                << "%1/sHARE/bOARD" << true;
    QTest::newRow("lower case typed, mixed on disk") << "Share/Board"
                                                     << "%1/share/board" << true;
    QTest::newRow("board missing") << ""
                                   << "%1/share/board" << false;
    QTest::newRow("board in other folder") << "share/other"
                                           << "%1/share/board" << false;
    // boardCheck makes a folder with this name, and a folder does not count as the board file.
    QTest::newRow("folder named BBS.htm") << ""
                                          << "%1/dir" << false;
    // Only spaces are cut off at the ends. With the tab left in front, the text is no longer the
    // path of the folder that exists.
    QTest::newRow("tab is no space") << "share/board"
                                     << "\t%1/share/board" << false;
    QTest::newRow("unreachable share") << ""
                                       << "\\\\no-such-server\\share" << false;
    // The workstation has //fileserver/office mounted at %1/mnt (see boardCheck).
    QTest::newRow("share name, mounted") << "mnt/Board"
                                         << "\\\\fileserver\\office\\board" << true;
    QTest::newRow("share name with slashes in other case") << "mnt/Board"
                                                           << "//FILESERVER/Office/BOARD" << true;
    QTest::newRow("smb:// share name") << "mnt/Board"
                                       << "smb://fileserver/office/Board/" << true;
    // The server is mounted with another share, and a match on the server's name alone is not
    // enough.
    QTest::newRow("share name of a share not mounted") << "mnt/Board"
                                                       << "\\\\fileserver\\other\\board" << false;
    QTest::newRow("drive letter") << ""
                                  << "Z:\\share\\board" << false;
    QTest::newRow("NUL in the text")
        << "share/board" << QString("%1/share") + QChar(0) + "/board" << false;
    // A name of 5000 letters is far longer than common file systems allow. The look has to end as
    // not found, and the text must still be saved in full.
    QTest::newRow("overlong path") << ""
                                   << "%1/" + QString(5000, 'a') << false;
}

void TestSettingsWindow::boardCheck()
{
    QFETCH(QString, boardAt);
    QFETCH(QString, typed);
    QFETCH(bool, found);

    Fixture f;
    if (!boardAt.isEmpty())
        f.makeFolder(boardAt, Fixture::Board::Present);
    // Made for every row, but only the row that types %1/dir runs into it.
    f.makeFolder(QStringLiteral("dir/BBS.htm"), Fixture::Board::Missing);
    // Rows without a place mark are taken as they are, since arg() on such a text would print a
    // warning.
    const QString folderText = typed.contains("%1") ? typed.arg(f.programDir.path()) : typed;
    // This workstation's mounts: one kernel mount of a share, nothing else.
    const platform::ScopedShareEnvironment mounts(
        {shareMountLine(f.programDir.filePath("mnt")), {}});

    platform::Window *window = f.open();
    // Becomes null once the window is deleted, so the wait below can follow the deletion without
    // touching the window itself.
    QPointer<platform::Window> guard(window);
    f.folderBox()->setText(folderText);
    QTest::keyClicks(f.nameBox(), QStringLiteral("NEW-NAME"));
    QVERIFY(f.saveAndWaitForCheck());

    // Written exactly as typed, whatever the check finds.
    QVERIFY(f.settingsBytes().contains(sjis(QStringLiteral("ぱすぅ=") + folderText + "\r\n")));
    QCOMPARE(f.store.read(settings::UserName), QStringLiteral("NEW-NAME"));
    if (found) {
        QVERIFY(f.dialogs.messages.isEmpty());
        QVERIFY(!f.isOpen());
        // Closing and deleting are separate steps: isOpen() is false as soon as the window is
        // closed, while the object may go later, when the event loop runs.
        QVERIFY2(testing::waitForDestroyed(guard), "the saved settings window was not removed");
    } else {
        QCOMPARE(f.dialogs.messages.size(), 1);
        QCOMPARE(f.dialogs.messages[0].text, BoardMissingText);
        QCOMPARE(f.dialogs.messages[0].title, BoardMissingTitle);
        QCOMPARE(f.dialogs.messages[0].icon, platform::MessageIcon::Information);
        QCOMPARE(f.dialogs.owners, QList<QWidget *>{window});
        QVERIFY(f.isOpen());
        QVERIFY(window->isVisible());
        // After a failed check the text stays as it was typed, with its spaces and backslashes,
        // and not in the form used for the look-up.
        QCOMPARE(f.folderBox()->text(), folderText);
        QCOMPARE(f.nameBox()->text(), QStringLiteral("NEW-NAME"));
    }
}

void TestSettingsWindow::pickedFolderWithClosingSeparatorIsFound()
{
    // A picked folder keeps a closing separator (as a drive root does): the test path then
    // holds two separators before the file name and is looked up as it is.
    Fixture f;
    const QString folder = f.makeFolder(QStringLiteral("Board"), Fixture::Board::Present);
    f.open();
    f.dialogs.folderAnswers.enqueue(folder + QLatin1Char('/'));
    QTest::mouseClick(f.control<QPushButton>("folderSearchButton"), Qt::LeftButton);
    QCOMPARE(f.folderBox()->text(), folder + QLatin1Char('/'));
    QVERIFY(f.saveAndWaitForCheck());
    QVERIFY(f.dialogs.messages.isEmpty());
    QVERIFY(!f.isOpen());
    QCOMPARE(f.store.read(settings::LogFolder), folder + QLatin1Char('/'));

    // The empty folder box: the test path is "\BBS.htm" alone, at the root.
    Fixture g;
    g.open();
    QVERIFY(g.saveAndWaitForCheck());
    // The machine running the test might have such a file at its root, so the expected outcome is
    // taken from the disk: no message and a closed window if it is there, one message and an open
    // window if not.
    const bool rootBoard = QFileInfo(QStringLiteral("/BBS.htm")).isFile();
    QCOMPARE(g.dialogs.messages.size(), rootBoard ? 0 : 1);
    QCOMPARE(g.isOpen(), !rootBoard);
}

void TestSettingsWindow::missingBoardThenCloseKeepsNewValues()
{
    Fixture f;
    f.store.write(settings::UserName, QStringLiteral("OLD"));
    // Starts with the host role so that the click on the client option below is a real change, and
    // the role 1 read at the end can only come from the save.
    f.store.write(settings::Role, QStringLiteral("2"));
    f.open();
    f.nameBox()->clear();
    QTest::keyClicks(f.nameBox(), QStringLiteral("NEW"));
    f.folderBox()->setText(f.programDir.filePath(QStringLiteral("nowhere")));
    pickEntry(f.colourBox(), QStringLiteral("Red"));
    QTest::mouseClick(f.clientOption(), Qt::LeftButton);
    f.hostBox()->setEditText(QStringLiteral("PC-1"));

    QVERIFY(f.saveAndWaitForCheck());
    QCOMPARE(f.dialogs.messages.size(), 1);
    QVERIFY(f.isOpen());
    // Every edit stays in place.
    QCOMPARE(f.nameBox()->text(), QStringLiteral("NEW"));
    QCOMPARE(f.colourBox()->currentText(), QStringLiteral("Red"));
    QCOMPARE(textColour(f.colourBox()), QColor(255, 0, 0));
    QVERIFY(f.clientOption()->isChecked());
    QCOMPARE(f.hostBox()->currentText(), QStringLiteral("PC-1"));

    QTest::mouseClick(f.closeButton(), Qt::LeftButton);
    QVERIFY(!f.isOpen());
    // Closing after the message does not take the save back: the new values were written before
    // the check began.
    QCOMPARE(f.store.read(settings::UserName), QStringLiteral("NEW"));
    QCOMPARE(f.store.read(settings::Colour), QStringLiteral("Red"));
    QCOMPARE(f.store.read(settings::Role), QStringLiteral("1"));
    QCOMPARE(f.store.read(settings::Host), QStringLiteral("PC-1"));
}

// Two saves in a row, the first into a folder without a board: the first look's answer
// comes after the second save and no longer counts.
void TestSettingsWindow::onlyTheLatestSaveDecides()
{
    Fixture f;
    const QString folder = f.makeFolder(QStringLiteral("board"), Fixture::Board::Present);
    auto *window = qobject_cast<settings_window::SettingsWindow *>(f.open());
    QVERIFY(window);
    // saveAndWaitForCheck() cannot be used here, because it would wait for the first result before
    // the second save is made.
    QSignalSpy checked(window, &settings_window::SettingsWindow::boardCheckEnded);
    f.folderBox()->setText(f.programDir.filePath(QStringLiteral("nowhere")));
    QTest::mouseClick(f.saveButton(), Qt::LeftButton);
    f.folderBox()->setText(folder);
    QTest::mouseClick(f.saveButton(), Qt::LeftButton);
    QVERIFY(checked.wait());
    // The overtaken check sends no signal at all, so the one recorded belongs to the second save;
    // its argument says whether the board was found.
    QCOMPARE(checked.count(), 1);
    QCOMPARE(checked.at(0).at(0).toBool(), true);
    QVERIFY(f.dialogs.messages.isEmpty());
    QVERIFY(!f.isOpen());
    QCOMPARE(f.store.read(settings::LogFolder), folder);
}

void TestSettingsWindow::closingWritesNothing_data()
{
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("close button") << false;
    QTest::newRow("close box") << true;
}

void TestSettingsWindow::closingWritesNothing()
{
    QFETCH(bool, closeBox);

    Fixture f;
    f.store.write(settings::UserName, QStringLiteral("OLD"));
    const QByteArray before = f.settingsBytes();
    platform::Window *window = f.open();
    QPointer<platform::Window> guard(window);
    QTest::keyClicks(f.nameBox(), QStringLiteral("CHANGED"));
    QTest::mouseClick(f.hostOption(), Qt::LeftButton);
    // Both ways out have to leave the file alone: the window system's close box and the window's
    // own button.
    if (closeBox)
        window->close();
    else
        QTest::mouseClick(f.closeButton(), Qt::LeftButton);
    QVERIFY(!f.isOpen());
    QVERIFY2(testing::waitForDestroyed(guard), "the closed settings window was not removed");
    // Compared as bytes, so even a rewrite with the same values in another form would be noticed.
    QCOMPARE(f.settingsBytes(), before);

    // The next opening starts afresh from the file.
    f.open();
    QCOMPARE(f.nameBox()->text(), QStringLiteral("OLD"));
    // No role was ever stored, so the default is back, although the host option had been picked
    // before the close.
    QVERIFY(f.clientOption()->isChecked());
}

void TestSettingsWindow::secondShowDoesNotReload()
{
    Fixture f;
    f.store.write(settings::UserName, QStringLiteral("OLD"));
    f.store.write(settings::Role, QStringLiteral("1"));
    f.store.write(settings::Host, QStringLiteral("HOST-A"));
    platform::Window *first = f.open();
    QTest::keyClicks(f.folderBox(), QStringLiteral("typed"));

    // The file changes while the window is open. A reload on the second show would bring in these
    // values and lose the text typed into the folder box.
    f.store.write(settings::UserName, QStringLiteral("NEW"));
    f.store.write(settings::Role, QStringLiteral("2"));
    f.store.write(settings::Host, QStringLiteral("HOST-B"));
    QCOMPARE(f.open(), first);
    QCOMPARE(f.services.window(WindowRole::Settings), first);
    QCOMPARE(f.nameBox()->text(), QStringLiteral("OLD"));
    QCOMPARE(f.folderBox()->text(), QStringLiteral("typed"));
    QVERIFY(f.clientOption()->isChecked());
    QCOMPARE(f.hostBox()->currentText(), QStringLiteral("HOST-A"));
    QCOMPARE(f.colourBox()->count(), 4);
    const QWidgetList windows = QApplication::topLevelWidgets();
    // The list covers the whole application, so a settings window left behind by an earlier test
    // would be counted too.
    QCOMPARE(std::count_if(
                 windows.cbegin(), windows.cend(),
                 [](QWidget *w) { return qobject_cast<settings_window::SettingsWindow *>(w); }),
             1);
}

// The settings are read at every post, so the next post after a save already carries the
// new name, colour and picture, with no restart.
void TestSettingsWindow::postAfterSaveUsesNewValues()
{
    Fixture f;
    const QString folder = f.makeFolder(QStringLiteral("board"), Fixture::Board::Present);
    f.store.write(settings::UserName, QStringLiteral("OLD"));
    f.store.write(settings::LogFolder, folder);
    f.store.write(settings::Colour, QStringLiteral("Blue"));
    // Posts once with the old settings, which gives the board file an entry to compare the new one
    // with.
    QVERIFY(board::postMessage(f.store, QStringLiteral("before")) == board::PostResult::Posted);

    QVERIFY(f.open());
    f.nameBox()->setText(QStringLiteral("佐藤"));
    pickEntry(f.colourBox(), QStringLiteral("Red"));
    f.pictureBox()->setText(QStringLiteral("/pics/sato.gif"));
    QVERIFY(f.saveAndWaitForCheck());
    QVERIFY(!f.isOpen());

    QVERIFY(board::postMessage(f.store, QStringLiteral("after")) == board::PostResult::Posted);
    QFile boardFile(folder + QStringLiteral("/BBS.htm"));
    QVERIFY(boardFile.open(QIODevice::ReadOnly));
    const QByteArray bytes = boardFile.readAll();
    // Picture, colour and name all come from the values just saved. The expected text is encoded
    // because the name is Japanese and the board file is compared as bytes.
    const QByteArray newPost = sjis(
        QStringLiteral("<TD width=25%>\r\n<IMG SRC=/pics/sato.gif>\r\n</TD>\r\n<TD width=75%>\r\n"
                       "<FONT COLOR=Red>佐藤</FONT> >after\r\n"));
    // An entry already on the board keeps the name and colour it was posted with; the save affects
    // later posts only.
    const QByteArray oldPost = "<FONT COLOR=Blue>OLD</FONT> >before\r\n";
    QVERIFY2(bytes.contains(newPost), bytes.constData());
    QVERIFY(bytes.contains(oldPost));
    // The newest post stands first in the file, so the second one has to be found before the
    // first.
    QVERIFY(bytes.indexOf(newPost) < bytes.indexOf(oldPost));
}

// A settings file that cannot be written (here a folder stands in its place, which even
// root cannot write as a file) must not close the window as if the edits were kept.
void TestSettingsWindow::failedSaveKeepsWindowOpen()
{
    Fixture f;
    const QString folder = f.makeFolder(QStringLiteral("board"), Fixture::Board::Present);
    // This has to happen before anything is stored, while the name is still free in the program
    // folder. For the same reason the test writes no settings first.
    QVERIFY(QDir(f.programDir.path()).mkdir(QStringLiteral("ZEPA")));

    QVERIFY(f.open());
    f.nameBox()->setText(QStringLiteral("佐藤"));
    f.folderBox()->setText(folder);
    // A plain click is enough, since the failure is reported before the click returns and no board
    // check is awaited.
    f.saveButton()->click();

    QVERIFY(f.isOpen());
    QCOMPARE(f.nameBox()->text(), QStringLiteral("佐藤"));
    QCOMPARE(f.folderBox()->text(), folder);
    // The chosen folder does hold a board, so this single message cannot come from the look for
    // it. Its text, title and icon also differ from those of the missing board.
    QCOMPARE(f.dialogs.messages.size(), 1);
    QCOMPARE(f.dialogs.messages.first().text,
             QStringLiteral("設定を保存できませんでした。設定ファイル（ZEPA）に書き込めません。"
                            "入力した内容はこの画面に残っています。"));
    QCOMPARE(f.dialogs.messages.first().title, QStringLiteral("設定"));
    QCOMPARE(f.dialogs.messages.first().icon, platform::MessageIcon::Exclamation);
}

// Supplies main() with a QApplication, which widgets need. The include after it is required
// because the Q_OBJECT class is defined in this source file, and moc's output for it has to be
// compiled along with it.
QTEST_MAIN(TestSettingsWindow)
#include "tst_settings_window.moc"
