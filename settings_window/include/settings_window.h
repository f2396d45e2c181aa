// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings window: edits the six settings and saves them, then checks that the board
// file is in the chosen log folder.

#include "window_services.h"

#include <QString>

#include <memory>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace settings {
class SettingsStore;
}
namespace board {
class BoardFolderOpener;
}

namespace settings_window {

class SettingsWindow final : public platform::Window
{
    Q_OBJECT
public:
    // `folders` opens a log folder for the board file's check (a share name through the
    // share's own protocol); without one the check looks on this computer's file system.
    SettingsWindow(platform::WindowServices &services, const settings::SettingsStore &settings,
                   std::shared_ptr<const board::BoardFolderOpener> folders = {});

Q_SIGNALS:
    // The look for the board file after a save has ended and its result is shown: the
    // window is closing when the file was found.
    void boardCheckEnded(bool found);

protected:
    void load() override;

private:
    void createControls();
    void createFrames(); // the picture and hotline frames, the colour box
    void nameControls();
    void connectControls();

    // Event handlers.
    void pickColour();
    void saveOrClose(int index); // the save and close pair, by index: 0 save, 1 close
    void choosePicture();
    void chooseFolder();
    void chooseClient();
    void chooseHost();

    void save();
    void boardChecked(bool found);
    void shutHostBox();
    void setHostBoxBackground(const QColor &colour);

    const settings::SettingsStore &m_settings;

    QGroupBox *m_mainFrame = nullptr;
    QLabel *m_nameCaption = nullptr;
    QLineEdit *m_nameBox = nullptr;
    QLabel *m_folderCaption = nullptr;
    QLineEdit *m_folderBox = nullptr;
    QPushButton *m_folderSearchButton = nullptr;
    QGroupBox *m_pictureFrame = nullptr;
    QLineEdit *m_pictureBox = nullptr;
    QPushButton *m_pictureSearchButton = nullptr;
    QGroupBox *m_hotlineFrame = nullptr;
    QRadioButton *m_clientOption = nullptr;
    QRadioButton *m_hostOption = nullptr;
    QComboBox *m_hostBox = nullptr;
    QLabel *m_colourCaption = nullptr;
    QComboBox *m_colourBox = nullptr;
    QPushButton *m_saveButton = nullptr;
    QPushButton *m_closeButton = nullptr;

    // What the file-open dialog reports after a cancel: the file chosen earlier in this
    // opening of the window, or the empty text.
    QString m_openFileName;
    // Counts the saves' looks for the board file.
    quint64 m_boardChecks = 0;
    std::shared_ptr<const board::BoardFolderOpener> m_folders;
};

} // namespace settings_window
