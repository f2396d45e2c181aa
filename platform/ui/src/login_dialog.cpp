// SPDX-License-Identifier: GPL-3.0-or-later
// The network login box: the user name, domain and password for a share, as a Windows
// workstation asks them.
#include "dialogs.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace platform {
namespace {

// Asks for a share's login in a modal box and hands back what was typed, or nothing when the user
// backs out. The request fills in the user name and domain and decides whether the refusal line
// appears. The dialog only gathers text: it neither checks the login nor stores it, and the
// remember box is passed on as a plain flag.
const QString Caption = QStringLiteral("ネットワーク パスワード");
const QString UserLabel = QStringLiteral("ユーザー名");
const QString DomainLabel = QStringLiteral("ドメイン");
const QString PasswordLabel = QStringLiteral("パスワード");
const QString RememberLabel = QStringLiteral("パスワードを記憶する");
const QString Refused = QStringLiteral("ユーザー名またはパスワードが正しくありません。");

class LoginDialog final : public QDialog
{
public:
    LoginDialog(QWidget *owner, const NetworkLoginRequest &request) : QDialog(owner)
    {
        setWindowTitle(Caption);
        setObjectName(QStringLiteral("networkLogin"));
        auto *layout = new QVBoxLayout(this);
        // Both names go in with one arg() call, so a "%2" inside the server name is not replaced
        // in turn. Server "nas" and share "boards" give \\nas\boards.
        auto *where = new QLabel(QStringLiteral("\\\\%1\\%2").arg(request.server, request.share), this);
        where->setTextFormat(Qt::PlainText); // a name from the settings file, never markup
        layout->addWidget(where);
        if (request.refused) {
            auto *refused = new QLabel(Refused, this);
            refused->setObjectName(QStringLiteral("loginRefused"));
            layout->addWidget(refused);
        }
        auto *form = new QFormLayout;
        m_user = addField(form, UserLabel, request.user);
        m_domain = addField(form, DomainLabel, request.domain);
        // Starts empty even after a refusal, so the password must be typed again.
        m_password = addField(form, PasswordLabel, {});
        m_password->setEchoMode(QLineEdit::Password);
        layout->addLayout(form);
        m_remember = new QCheckBox(RememberLabel, this);
        layout->addWidget(m_remember);
        auto *buttons = new QDialogButtonBox(this);
        buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
        buttons->addButton(QStringLiteral("キャンセル"), QDialogButtonBox::RejectRole);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        layout->addWidget(buttons);
        (request.user.isEmpty() ? m_user : m_password)->setFocus();
    }

    // Reads the widgets as they stand, untrimmed and possibly empty; meant for after exec() has
    // accepted.
    NetworkLogin answer() const
    {
        return {m_user->text(), m_domain->text(), m_password->text(), m_remember->isChecked()};
    }

private:
    // The dialog is made the field's parent here because the form is not yet part of the dialog's
    // layout when its rows are added.
    QLineEdit *addField(QFormLayout *form, const QString &label, const QString &text)
    {
        auto *field = new QLineEdit(text, this);
        field->setAccessibleName(label);
        form->addRow(label, field);
        return field;
    }

    QLineEdit *m_user = nullptr;
    QLineEdit *m_domain = nullptr;
    QLineEdit *m_password = nullptr;
    QCheckBox *m_remember = nullptr;
};

} // namespace

std::optional<NetworkLogin> QtDialogs::askNetworkLogin(QWidget *owner,
                                                       const NetworkLoginRequest &request)
{
    LoginDialog dialog(owner, request);
    // Cancel, Escape and closing the box all end as a rejection, so the caller gets nullopt, not
    // an empty login.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.answer();
}

} // namespace platform
