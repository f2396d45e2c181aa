#pragma once
// The settings window: edits the six settings and saves them, then checks that the board
// file is in the chosen log folder.

#include "platform/window_services.h"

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

class Form2 final : public platform::Window
{
    Q_OBJECT
public:
    Form2(platform::WindowServices &services, const settings::SettingsStore &settings);

protected:
    void load() override;

private:
    void createControls();

    // Event handlers.
    void combo1Click();
    void command1Click(int index);
    void command2Click();
    void command3Click();
    void option1Click();
    void option2Click();

    void save();
    void shutHostBox();
    void setHostBoxBackground(const QColor &colour);

    const settings::SettingsStore &m_settings;

    QGroupBox *m_frame1 = nullptr;
    QLabel *m_label1 = nullptr;
    QLineEdit *m_text1 = nullptr;   // name box
    QLabel *m_label2_0 = nullptr;
    QLineEdit *m_text2 = nullptr;   // folder box
    QPushButton *m_command3 = nullptr; // folder search button
    QGroupBox *m_frame2 = nullptr;
    QLineEdit *m_text3 = nullptr;   // picture-file box
    QPushButton *m_command2 = nullptr; // picture search button
    QGroupBox *m_frame3 = nullptr;
    QRadioButton *m_option1 = nullptr; // client option
    QRadioButton *m_option2 = nullptr; // host option
    QComboBox *m_combo2 = nullptr;  // host box
    QLabel *m_label2_1 = nullptr;
    QComboBox *m_combo1 = nullptr;  // colour box
    QPushButton *m_command1_0 = nullptr; // save button
    QPushButton *m_command1_1 = nullptr; // close button

    // What the file-open dialog reports after a cancel: the file chosen earlier in this
    // opening of the window, or the empty text.
    QString m_openFileName;
};

} // namespace settings_window
