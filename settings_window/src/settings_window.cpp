// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings_window.h"

#include "accessible_box.h"
#include "board_file.h"
#include "board_folder_opener.h"
#include "caption_fit.h"
#include "dialogs.h"
#include "gothic_font.h"
#include "key_press.h"
#include "path_resolver.h"
#include "settings_keys.h"
#include "settings_layout.h"
#include "settings_store.h"
#include "spaces.h"
#include "twips.h"

#include <QColor>
#include <QComboBox>
#include <QFutureWatcher>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtConcurrent/QtConcurrentRun>

#include <array>
#include <utility>

namespace settings_window {
namespace {

// The window's fixed texts.
const QString Caption = QStringLiteral("設定");
const QString MainFrameCaption = QStringLiteral("Seting");
const QString PictureFrameCaption = QStringLiteral("画像選択");
const QString HotlineFrameCaption = QStringLiteral("ホットライン設定");
const QString NameCaption = QStringLiteral("名前");
const QString FolderCaption = QStringLiteral("接続先");
const QString ColourCaption = QStringLiteral("文字色");
const QString SearchText = QStringLiteral("検索");
const QString ClientText = QStringLiteral("クライアント");
const QString HostText = QStringLiteral("ホスト");
const QString SaveText = QStringLiteral("更新");
const QString CloseText = QStringLiteral("終了");
const QString BoardMissingText = QStringLiteral("ファイルの場所を指定してください。");
const QString BoardMissingTitle = QStringLiteral("ファイルが見つかりません。");
const QString NotSavedText =
    QStringLiteral("設定を保存できませんでした。設定ファイル（ZEPA）に書き込めません。"
                   "入力した内容はこの画面に残っています。");
const QString NotSavedTitle = QStringLiteral("設定");
constexpr int BoxFontPointSize = 9;

using layout::Place;

// Colours: the colour list, and the host box's background when it is usable. Shut, it
// takes the system's button face.
struct ColourEntry
{
    const char *text;
    QColor colour;
};

const std::array<ColourEntry, 4> ColourList{{
    {"Black", QColor(0, 0, 0)},
    {"Blue", QColor(0, 0, 255)},
    {"Red", QColor(255, 0, 0)},
    {"Green", QColor(0, 255, 0)},
}};
const QColor UsableHostBoxBackground(255, 255, 255);

// The save and close buttons are one pair with one handler, told apart by their index.
enum PairButton { SaveButton = 0, CloseButton = 1 };

template <typename Control>
Control *place(Control *control, const char *name, const Place &at)
{
    control->setObjectName(QLatin1String(name));
    control->setGeometry(platform::twips::rect(at.left, at.top, at.width, at.height));
    return control;
}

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
    box->setFont(platform::gothicFont(BoxFontPointSize));
    setColourInAllGroups(box, QPalette::Text, box->palette().color(QPalette::Highlight));
}

} // namespace

SettingsWindow::SettingsWindow(platform::WindowServices &services,
                               const settings::SettingsStore &settings,
                               std::shared_ptr<const board::BoardFolderOpener> folders)
    : platform::Window(services, platform::WindowRole::Settings), m_settings(settings),
      m_folders(folders ? std::move(folders) : std::make_shared<const board::BoardFolderOpener>())
{
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                   | Qt::CustomizeWindowHint);
    setWindowTitle(Caption);
    setFixedSize(platform::twips::size(layout::ClientWidth, layout::ClientHeight));
    setPlacement(platform::Placement::OverOpener);
    createControls();
}

void SettingsWindow::createControls()
{
    m_mainFrame = place(new QGroupBox(MainFrameCaption, this), "mainFrame", layout::MainFrame);

    m_nameCaption = place(new QLabel(NameCaption, m_mainFrame), "nameCaption", layout::NameCaption);
    m_nameBox = place(new QLineEdit(m_mainFrame), "nameBox", layout::NameBox);
    styleHighlightedBox(m_nameBox);

    m_folderCaption =
        place(new QLabel(FolderCaption, m_mainFrame), "folderCaption", layout::FolderCaption);
    m_folderBox = place(new QLineEdit(m_mainFrame), "folderBox", layout::FolderBox);
    styleHighlightedBox(m_folderBox);
    m_folderSearchButton = place(new QPushButton(SearchText, m_mainFrame), "folderSearchButton",
                                 layout::FolderSearchButton);

    createFrames();
    m_saveButton = place(new QPushButton(SaveText, m_mainFrame), "saveButton", layout::SaveButton);
    m_closeButton =
        place(new QPushButton(CloseText, m_mainFrame), "closeButton", layout::CloseButton);
    nameControls();
    connectControls();
}

void SettingsWindow::createFrames()
{
    m_pictureFrame = place(new QGroupBox(PictureFrameCaption, m_mainFrame), "pictureFrame",
                           layout::PictureFrame);
    m_pictureBox = place(new QLineEdit(m_pictureFrame), "pictureBox", layout::PictureBox);
    m_pictureSearchButton = place(new QPushButton(SearchText, m_pictureFrame),
                                  "pictureSearchButton", layout::PictureSearchButton);

    m_hotlineFrame = place(new QGroupBox(HotlineFrameCaption, m_mainFrame), "hotlineFrame",
                           layout::HotlineFrame);
    m_clientOption =
        place(new QRadioButton(ClientText, m_hotlineFrame), "clientOption", layout::ClientOption);
    m_clientOption->setChecked(true);
    m_hostOption =
        place(new QRadioButton(HostText, m_hotlineFrame), "hostOption", layout::HostOption);
    m_hostBox = place(new QComboBox(m_hotlineFrame), "hostBox", layout::HostBox);
    m_hostBox->setEditable(true);
    m_hostBox->setInsertPolicy(QComboBox::NoInsert);
    m_hostBox->setCompleter(nullptr);

    m_colourCaption =
        place(new QLabel(ColourCaption, m_mainFrame), "colourCaption", layout::ColourCaption);
    // Editable so that any stored colour text can be shown; its text comes only from the
    // list, so typing, pasting and deleting are all shut off.
    m_colourBox = place(new QComboBox(m_mainFrame), "colourBox", layout::ColourBox);
    m_colourBox->setEditable(true);
    m_colourBox->setInsertPolicy(QComboBox::NoInsert);
    m_colourBox->setCompleter(nullptr);
    m_colourBox->lineEdit()->setReadOnly(true);
}

void SettingsWindow::nameControls()
{
    // A screen reader names each box by the caption a sighted user reads beside it.
    m_nameCaption->setBuddy(m_nameBox);
    m_folderCaption->setBuddy(m_folderBox);
    m_colourCaption->setBuddy(m_colourBox);
    m_pictureBox->setAccessibleName(PictureFrameCaption);
    platform::nameEditableBox(m_hostBox, HotlineFrameCaption);
    platform::nameEditableBox(m_colourBox, ColourCaption);
    // A combo box is announced by its text and the caption it is labelled by: the frame's.
    auto *hostCaption = new QLabel(HotlineFrameCaption, m_hotlineFrame);
    hostCaption->setBuddy(m_hostBox);
    hostCaption->hide();

    for (QLabel *caption : {m_nameCaption, m_folderCaption, m_colourCaption})
        platform::fitCaption(caption);
    for (QRadioButton *option : {m_clientOption, m_hostOption})
        platform::fitCaption(option);
}

void SettingsWindow::connectControls()
{
    connect(m_colourBox, &QComboBox::activated, this, &SettingsWindow::pickColour);
    platform::KeyPressHook::install(m_colourBox, [](int) { return platform::keycode::Discard; });
    connect(m_saveButton, &QPushButton::clicked, this, [this] { saveOrClose(SaveButton); });
    connect(m_closeButton, &QPushButton::clicked, this, [this] { saveOrClose(CloseButton); });
    connect(m_pictureSearchButton, &QPushButton::clicked, this, &SettingsWindow::choosePicture);
    connect(m_folderSearchButton, &QPushButton::clicked, this, &SettingsWindow::chooseFolder);
    // A user's click, also on the option already selected: with no role stored the client
    // option is selected and its click is how the host box is made usable.
    connect(m_clientOption, &QRadioButton::clicked, this, &SettingsWindow::chooseClient);
    connect(m_hostOption, &QRadioButton::clicked, this, &SettingsWindow::chooseHost);
}

void SettingsWindow::load()
{
    m_nameBox->setText(m_settings.read(settings::UserName));
    m_folderBox->setText(m_settings.read(settings::LogFolder));

    for (const ColourEntry &entry : ColourList)
        m_colourBox->addItem(QLatin1String(entry.text));
    const QString colour = m_settings.read(settings::Colour);
    m_colourBox->setCurrentIndex(m_colourBox->findText(colour));
    m_colourBox->setEditText(colour);

    m_pictureBox->setText(m_settings.read(settings::Picture));

    const QString role = m_settings.read(settings::Role);
    if (role == QStringView(settings::RoleClient)) {
        m_hostBox->setEditText(m_settings.read(settings::Host));
    } else if (role == QStringView(settings::RoleHost)) {
        m_hostOption->setChecked(true);
        shutHostBox();
    } else {
        shutHostBox();
    }
}

void SettingsWindow::pickColour()
{
    const QString text = m_colourBox->currentText();
    for (const ColourEntry &entry : ColourList) {
        if (text == QLatin1String(entry.text)) {
            setColourInAllGroups(m_colourBox, QPalette::Text, entry.colour);
            return;
        }
    }
}

void SettingsWindow::saveOrClose(int index)
{
    if (index == SaveButton)
        save();
    else
        services().unload(role());
}

void SettingsWindow::save()
{
    const bool client = m_clientOption->isChecked();
    const std::pair<settings::Key, QString> values[] = {
        {settings::UserName, m_nameBox->text()},
        {settings::LogFolder, m_folderBox->text()},
        {settings::Colour, m_colourBox->currentText()},
        {settings::Picture, m_pictureBox->text()},
        {settings::Role, QString::fromUtf16(client ? settings::RoleClient : settings::RoleHost)},
        {settings::Host, client ? m_hostBox->currentText() : QString()},
    };
    bool allWritten = true;
    for (const auto &[key, value] : values)
        allWritten &= m_settings.write(key, value) == settings::SettingsStore::WriteResult::Written;
    if (!allWritten) {
        // Closing now would let the user believe the edits were kept.
        dialogs().messageBox(this, NotSavedText, NotSavedTitle, platform::MessageIcon::Exclamation);
        return;
    }

    // The folder may be on a share that is slow or out of reach: the look runs on a pool
    // thread and the window keeps answering. Only the latest save's look counts.
    const QString testFolder = platform::trimSpaces(m_folderBox->text().toUpper());
    const quint64 check = ++m_boardChecks;
    auto *watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, check] {
        watcher->deleteLater();
        if (check == m_boardChecks)
            boardChecked(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(
        [testFolder, folders = m_folders] { return board::boardFileIsIn(*folders, testFolder); }));
}

void SettingsWindow::boardChecked(bool found)
{
    if (found)
        services().unload(role());
    else
        dialogs().messageBox(this, BoardMissingText, BoardMissingTitle,
                             platform::MessageIcon::Information);
    Q_EMIT boardCheckEnded(found);
}

void SettingsWindow::choosePicture()
{
    if (const std::optional<QString> chosen = dialogs().openFile(this))
        m_openFileName = *chosen;
    m_pictureBox->setText(m_openFileName);
}

void SettingsWindow::chooseFolder()
{
    // The picker opens where the folder box points (a share name at its mount), or at home.
    const QString current = platform::trimSpaces(m_folderBox->text());
    const std::optional<QString> folder = dialogs().pickFolder(
        this, board::FolderPrompt, current.isEmpty() ? QString() : platform::resolvePath(current));
    // A picked item without a file-system path comes back empty: nothing to show. The path
    // is kept as the system spells it: this file system tells "Board" from "board".
    if (folder && !folder->isEmpty())
        m_folderBox->setText(*folder);
}

void SettingsWindow::chooseClient()
{
    m_hostBox->setEditText(m_settings.read(settings::Host));
    m_hostBox->setEnabled(true);
    setHostBoxBackground(UsableHostBoxBackground);
}

void SettingsWindow::chooseHost()
{
    shutHostBox();
}

void SettingsWindow::shutHostBox()
{
    m_hostBox->setEditText(QString());
    m_hostBox->setEnabled(false);
    setHostBoxBackground(palette().color(QPalette::Active, QPalette::Button));
}

void SettingsWindow::setHostBoxBackground(const QColor &colour)
{
    setColourInAllGroups(m_hostBox, QPalette::Base, colour);
}

} // namespace settings_window
