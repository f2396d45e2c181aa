/*
 * Asks the user through modal Qt dialogs; a cancelled picker, which Qt reports as an empty string,
 * comes back as nullopt.
 */
#include "dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace platform {

void QtDialogs::messageBox(QWidget *owner, const QString &text, const QString &title,
                           MessageIcon icon)
{
    // Every icon other than Information shows as a warning.
    QMessageBox box(icon == MessageIcon::Information ? QMessageBox::Information
                                                     : QMessageBox::Warning,
                    title, text, QMessageBox::Ok, owner);
    // Runs a nested event loop, so timers and other events still fire before this returns.
    box.exec();
}

std::optional<QString> QtDialogs::pickFolder(QWidget *owner, const QString &prompt)
{
    const QString folder = QFileDialog::getExistingDirectory(owner, prompt);
    if (folder.isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(folder);
}

std::optional<QString> QtDialogs::openFile(QWidget *owner)
{
    // With no folder or filter given, it starts in the working directory and accepts any existing
    // file.
    const QString file = QFileDialog::getOpenFileName(owner);
    if (file.isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(file);
}

} // namespace platform
