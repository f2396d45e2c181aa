// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings window: edits the six settings and saves them, then checks that the board
// file is in the chosen log folder.

#include "window_services.h"

#include <QString>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace settings {
class SettingsStore;
}

namespace settings_window {

class SettingsWindow final : public platform::Window
{
    Q_OBJECT
public:
    SettingsWindow(platform::WindowServices &services, const settings::SettingsStore &settings);

Q_SIGNALS:
    // The look for the board file after a save has ended and its result is shown: the
    // window is closing when the file was found.
    void boardCheckEnded(bool found);

protected:
    void load() override;

private:
    void createControls();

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

    QGroupBox *m_mainFrame = nullptr;             // Frame1
    QLabel *m_nameCaption = nullptr;              // Label1
    QLineEdit *m_nameBox = nullptr;               // Text1
    QLabel *m_folderCaption = nullptr;            // Label2(0)
    QLineEdit *m_folderBox = nullptr;             // Text2
    QPushButton *m_folderSearchButton = nullptr;  // Command3
    QGroupBox *m_pictureFrame = nullptr;          // Frame2
    QLineEdit *m_pictureBox = nullptr;            // Text3
    QPushButton *m_pictureSearchButton = nullptr; // Command2
    QGroupBox *m_hotlineFrame = nullptr;          // Frame3
    QRadioButton *m_clientOption = nullptr;       // Option1
    QRadioButton *m_hostOption = nullptr;         // Option2
    QComboBox *m_hostBox = nullptr;               // Combo2
    QLabel *m_colourCaption = nullptr;            // Label2(1)
    QComboBox *m_colourBox = nullptr;             // Combo1
    QPushButton *m_saveButton = nullptr;          // Command1(0)
    QPushButton *m_closeButton = nullptr;         // Command1(1)

    // What the file-open dialog reports after a cancel: the file chosen earlier in this
    // opening of the window, or the empty text.
    QString m_openFileName;
    // Counts the saves' looks for the board file.
    quint64 m_boardChecks = 0;
};

} // namespace settings_window
