/*
 * Builds the settings window and moves its values between the controls and the settings store. The
 * constructor creates and wires the controls, and load() then fills them, so it needs them in
 * place. Edits stay in the controls until the save button runs save(), which writes the values,
 * checks that the folder leads to a board file and only then closes the window. The two role
 * options decide whether the host box is usable, and the box's text, enabled state and background
 * change together.
 */
#include "form2.h"

#include "board/board_file.h"
#include "platform/dialogs.h"
#include "platform/key_press.h"
#include "platform/path_resolver.h"
#include "platform/spaces.h"
#include "platform/twips.h"
#include "settings/settings_keys.h"
#include "settings/settings_store.h"

#include <QColor>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <array>
#include <utility>

namespace settings_window {
namespace {

// The window's fixed texts.
const QString Caption = QStringLiteral("設定");
const QString Frame1Caption = QStringLiteral("Seting");
const QString Frame2Caption = QStringLiteral("画像選択");
const QString Frame3Caption = QStringLiteral("ホットライン設定");
const QString NameCaption = QStringLiteral("名前");
const QString FolderCaption = QStringLiteral("接続先");
const QString ColourCaption = QStringLiteral("文字色");
const QString SearchText = QStringLiteral("検索");
const QString ClientText = QStringLiteral("クライアント");
const QString HostText = QStringLiteral("ホスト");
const QString SaveText = QStringLiteral("更新");
const QString CloseText = QStringLiteral("終了");
const QString FolderPrompt = QStringLiteral("ログファイルが存在する場所を選んでください。");
const QString BoardMissingText = QStringLiteral("ファイルの場所を指定してください。");
const QString BoardMissingTitle = QStringLiteral("ファイルが見つかりません。");
// The text promises that the input is still on screen, so save() has to leave the window open
// after showing it.
const QString NotSavedText =
    QStringLiteral("設定を保存できませんでした。設定ファイル（ZEPA）に書き込めません。"
                   "入力した内容はこの画面に残っています。");
const QString NotSavedTitle = QStringLiteral("設定");
const QString BoxFontFamily = QStringLiteral("ＭＳ ゴシック");
constexpr int BoxFontPointSize = 9;

// In twips, like the positions given to place(). The outer frame ends at 120 + 6525 = 6645 across
// and 60 + 3495 = 3555 down, which leaves 120 free at the right and at the bottom.
constexpr int ClientWidth = 6765;
constexpr int ClientHeight = 3675;

struct ColourEntry
{
    // Serves as the list item, as the value save() stores and as the text combo1Click() looks up,
    // so changing one here leaves values already stored without a matching item.
    const char *text;
    QColor colour;
};

const std::array<ColourEntry, 4> ColourList{{
    {"Black", QColor(0, 0, 0)},
    {"Blue", QColor(0, 0, 255)},
    {"Red", QColor(255, 0, 0)},
    {"Green", QColor(0, 255, 0)},
}};

enum Command1Index { SaveButton = 0, CloseButton = 1 };

// Left and top count from the control's parent, not from the window. Handing back the concrete
// type lets a control be created, placed and assigned in one expression.
template <typename Control>
Control *place(Control *control, const char *name, int left, int top, int width, int height)
{
    control->setObjectName(QLatin1String(name));
    control->setGeometry(twips::rect(left, top, width, height));
    return control;
}

// A palette keeps a separate colour for each state. Setting all three keeps the colour when the
// window loses focus or the control is disabled, as the host box is when shut.
void setColourInAllGroups(QWidget *widget, QPalette::ColorRole role, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Active, role, colour);
    palette.setColor(QPalette::Inactive, role, colour);
    palette.setColor(QPalette::Disabled, role, colour);
    widget->setPalette(palette);
}

// Name box and folder box: highlight-coloured text in a Japanese monospaced font.
void styleHighlightedBox(QLineEdit *box)
{
    QFont font(BoxFontFamily, BoxFontPointSize);
    // Where the named font is not installed, the hint steers Qt towards another monospaced one.
    font.setStyleHint(QFont::TypeWriter);
    box->setFont(font);
    setColourInAllGroups(box, QPalette::Text, box->palette().color(QPalette::Highlight));
}

} // namespace

Form2::Form2(platform::WindowServices &services, const settings::SettingsStore &settings)
    : platform::Window(services, platform::WindowRole::Settings), m_settings(settings)
{
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                   | Qt::CustomizeWindowHint);
    // A tool window does not keep an application alive by default; this one stays open on
    // its own when the window that showed it closes.
    setAttribute(Qt::WA_QuitOnClose, true);
    setWindowTitle(Caption);
    setFixedSize(twips::size(ClientWidth, ClientHeight));
    createControls();
}

void Form2::createControls()
{
    m_frame1 = place(new QGroupBox(Frame1Caption, this), "Frame1", 120, 60, 6525, 3495);

    m_label1 = place(new QLabel(NameCaption, m_frame1), "Label1", 150, 270, 915, 195);
    m_text1 = place(new QLineEdit(m_frame1), "Text1", 300, 510, 5925, 300);
    styleHighlightedBox(m_text1);

    m_label2_0 = place(new QLabel(FolderCaption, m_frame1), "Label2_0", 150, 870, 555, 255);
    m_text2 = place(new QLineEdit(m_frame1), "Text2", 300, 1110, 5145, 300);
    styleHighlightedBox(m_text2);
    m_command3 = place(new QPushButton(SearchText, m_frame1), "Command3", 5490, 1110, 735, 315);

    m_frame2 = place(new QGroupBox(Frame2Caption, m_frame1), "Frame2", 180, 1470, 6165, 705);
    m_text3 = place(new QLineEdit(m_frame2), "Text3", 120, 240, 5145, 315);
    m_command2 = place(new QPushButton(SearchText, m_frame2), "Command2", 5310, 240, 735, 315);

    m_frame3 = place(new QGroupBox(Frame3Caption, m_frame1), "Frame3", 180, 2190, 6165, 615);
    m_option1 = place(new QRadioButton(ClientText, m_frame3), "Option1", 270, 270, 1185, 225);
    // Radio buttons with the same parent exclude each other, so load() has to act only for the
    // host role, and save() can tell the role from this button alone.
    m_option1->setChecked(true);
    m_option2 = place(new QRadioButton(HostText, m_frame3), "Option2", 1560, 270, 1185, 225);
    m_combo2 = place(new QComboBox(m_frame3), "Combo2", 2700, 210, 3345, 300);
    // Has to come first: the completer and the edit text belong to the line edit, which exists
    // only once the box is editable.
    m_combo2->setEditable(true);
    m_combo2->setInsertPolicy(QComboBox::NoInsert);
    m_combo2->setCompleter(nullptr);

    m_label2_1 = place(new QLabel(ColourCaption, m_frame1), "Label2_1", 180, 3030, 555, 255);
    // Editable so that any stored colour text can be shown; its text comes only from the
    // list, so typing, pasting and deleting are all shut off.
    m_combo1 = place(new QComboBox(m_frame1), "Combo1", 780, 2970, 1845, 300);
    m_combo1->setEditable(true);
    m_combo1->setInsertPolicy(QComboBox::NoInsert);
    m_combo1->setCompleter(nullptr);
    m_combo1->lineEdit()->setReadOnly(true);

    m_command1_0 = place(new QPushButton(SaveText, m_frame1), "Command1_0", 2940, 2940, 1665, 375);
    m_command1_1 = place(new QPushButton(CloseText, m_frame1), "Command1_1", 4680, 2940, 1665, 375);

    // Emitted for a user's choice only, so the index set in load() does not run combo1Click().
    connect(m_combo1, &QComboBox::activated, this, &Form2::combo1Click);
    platform::KeyPressHook::install(m_combo1, [](int) { return platform::keycode::Discard; });
    connect(m_command1_0, &QPushButton::clicked, this, [this] { command1Click(SaveButton); });
    connect(m_command1_1, &QPushButton::clicked, this, [this] { command1Click(CloseButton); });
    connect(m_command2, &QPushButton::clicked, this, &Form2::command2Click);
    connect(m_command3, &QPushButton::clicked, this, &Form2::command3Click);
    // A user's click, also on the option already selected: with no role stored the client
    // option is selected and its click is how the host box is made usable.
    connect(m_option1, &QRadioButton::clicked, this, &Form2::option1Click);
    connect(m_option2, &QRadioButton::clicked, this, &Form2::option2Click);
}

// Appends the colours to the list, so it counts on running once per window.
void Form2::load()
{
    m_text1->setText(m_settings.read(settings::UserName));
    m_text2->setText(m_settings.read(settings::LogFolder));

    for (const ColourEntry &entry : ColourList)
        m_combo1->addItem(QLatin1String(entry.text));
    const QString colour = m_settings.read(settings::Colour);
    // The match is exact, letter case included: a stored "black" gives index -1, which clears the
    // box, and the next line then shows "black" all the same.
    m_combo1->setCurrentIndex(m_combo1->findText(colour));
    m_combo1->setEditText(colour);

    m_text3->setText(m_settings.read(settings::Picture));

    const QString role = m_settings.read(settings::Role);
    if (role == QStringView(settings::RoleClient)) {
        m_combo2->setEditText(m_settings.read(settings::Host));
    } else if (role == QStringView(settings::RoleHost)) {
        m_option2->setChecked(true);
        // setChecked() does not emit clicked, so option2Click() has not run and the box must be
        // shut here.
        shutHostBox();
    } else {
        // With an empty or unknown role the client option stays selected while the box is shut; a
        // click on that option opens it.
        shutHostBox();
    }
}

void Form2::combo1Click()
{
    const QString text = m_combo1->currentText();
    for (const ColourEntry &entry : ColourList) {
        if (text == QLatin1String(entry.text)) {
            setColourInAllGroups(m_combo1, QPalette::Text, entry.colour);
            return;
        }
    }
}

void Form2::command1Click(int index)
{
    if (index == SaveButton)
        save();
    else
        services().unload(role());
}

void Form2::save()
{
    const bool client = m_option1->isChecked();
    const std::pair<settings::Key, QString> values[] = {
        {settings::UserName, m_text1->text()},
        {settings::LogFolder, m_text2->text()},
        {settings::Colour, m_combo1->currentText()},
        {settings::Picture, m_text3->text()},
        {settings::Role, QString::fromUtf16(client ? settings::RoleClient : settings::RoleHost)},
        {settings::Host, client ? m_combo2->currentText() : QString()},
    };
    bool allWritten = true;
    // The write is evaluated even after an earlier one failed, so one bad write does not keep the
    // remaining values from being tried, and a single message covers them all.
    for (const auto &[key, value] : values)
        allWritten &= m_settings.write(key, value) == settings::SettingsStore::WriteResult::Written;
    if (!allWritten) {
        // Closing now would let the user believe the edits were kept.
        dialogs().messageBox(this, NotSavedText, NotSavedTitle, platform::MessageIcon::Exclamation);
        return;
    }

    // Trimming and upper-casing affect only this check; the folder was stored as typed. When the
    // board file is missing, the settings are already written and the window stays open for a
    // correction.
    const QString testPath = board::boardFilePath(platform::trimSpaces(m_text2->text().toUpper()));
    if (platform::isOrdinaryFile(testPath)) {
        services().unload(role());
        return;
    }
    dialogs().messageBox(this, BoardMissingText, BoardMissingTitle,
                         platform::MessageIcon::Information);
}

void Form2::command2Click()
{
    if (const std::optional<QString> chosen = dialogs().openFile(this))
        m_openFileName = *chosen;
    m_text3->setText(m_openFileName);
}

void Form2::command3Click()
{
    const std::optional<QString> folder = dialogs().pickFolder(this, FolderPrompt);
    // A picked item without a file-system path comes back empty: nothing to show.
    if (folder && !folder->isEmpty())
        m_text2->setText(folder->toLower());
}

void Form2::option1Click()
{
    // Read from the file again because shutHostBox() emptied the box; an address typed but not
    // saved is not brought back.
    m_combo2->setEditText(m_settings.read(settings::Host));
    m_combo2->setEnabled(true);
    setHostBoxBackground(Qt::white);
}

void Form2::option2Click()
{
    shutHostBox();
}

void Form2::shutHostBox()
{
    m_combo2->setEditText(QString());
    m_combo2->setEnabled(false);
    // Taken from the window's own palette, so the shut box blends in with the buttons' colour;
    // option1Click() turns it white again.
    setHostBoxBackground(palette().color(QPalette::Active, QPalette::Button));
}

void Form2::setHostBoxBackground(const QColor &colour)
{
    setColourInAllGroups(m_combo2, QPalette::Base, colour);
}

} // namespace settings_window
