// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>

namespace platform {

// Shows modal message boxes, a folder picker and a file picker. Each call blocks until the user is
// done. The pickers return the path with the platform's separators, or nullopt when the user
// cancels, so callers never get an empty path.
void QtDialogs::messageBox(QWidget *owner, const QString &text, const QString &title,
                           MessageIcon icon)
{
    QMessageBox box(icon == MessageIcon::Information ? QMessageBox::Information
                                                     : QMessageBox::Warning,
                    title, text, QMessageBox::Ok, owner);
    box.exec();
}

bool QtDialogs::askYesNo(QWidget *owner, const QString &text, const QString &title)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, owner);
    // The text may hold what a page asked for: shown as it is, never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> QtDialogs::pickFolder(QWidget *owner, const QString &prompt)
{
    return pickFolder(owner, prompt, QString());
}

std::optional<QString> QtDialogs::pickFolder(QWidget *owner, const QString &prompt,
                                             const QString &startFolder)
{
    // Not the current folder, which is wherever the program was started from.
    QFileDialog dialog(owner, prompt,
                       !startFolder.isEmpty() && QFileInfo(startFolder).isDir() ? startFolder
                                                                                : QDir::homePath());
    // Qt's own dialog, so that the prompt can stand inside it and not only in its title.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setObjectName(QStringLiteral("folderPicker"));
    if (auto *grid = qobject_cast<QGridLayout *>(dialog.layout())) {
        auto *promptLabel = new QLabel(prompt, &dialog);
        promptLabel->setObjectName(QStringLiteral("folderPrompt"));
        promptLabel->setWordWrap(true);
        grid->addWidget(promptLabel, grid->rowCount(), 0, 1, grid->columnCount());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    const QString folder = dialog.selectedFiles().constFirst();
    if (folder.isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(folder);
}

std::optional<QString> QtDialogs::openFile(QWidget *owner)
{
    const QString file = QFileDialog::getOpenFileName(owner);
    if (file.isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(file);
}

} // namespace platform
