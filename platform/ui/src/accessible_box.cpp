// SPDX-License-Identifier: GPL-3.0-or-later
#include "accessible_box.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLineEdit>

namespace platform {
namespace {

// Set on the boxes that go by their name.
constexpr char NamedBoxProperty[] = "zepaNamedBox";

// A combo box named by its accessible name, its entry as its value. Its children are the
// widgets inside it: the text field of an editable box.
class NamedComboBox final : public QAccessibleWidget
{
public:
    explicit NamedComboBox(QComboBox *box) : QAccessibleWidget(box, QAccessible::ComboBox) { }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return box()->accessibleName();
        case QAccessible::Value:
            return box()->currentText();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = box()->isEditable();
        state.expandable = true;
        state.expanded = box()->view() && box()->view()->isVisible();
        state.collapsed = !state.expanded;
        return state;
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }

    void doAction(const QString &actionName) override
    {
        if (actionName == showMenuAction() || actionName == pressAction())
            box()->showPopup();
    }

private:
    QComboBox *box() const { return static_cast<QComboBox *>(object()); }
};

QAccessibleInterface *namedBoxFactory(const QString &, QObject *object)
{
    auto *box = qobject_cast<QComboBox *>(object);
    if (box && box->property(NamedBoxProperty).toBool())
        return new NamedComboBox(box);
    return nullptr;
}

} // namespace

void nameEditableBox(QComboBox *box, const QString &name)
{
    static const bool installed = [] {
        QAccessible::installFactory(namedBoxFactory);
        return true;
    }();
    Q_UNUSED(installed);
    // The mark goes first: naming the box may already ask for its accessible interface.
    box->setProperty(NamedBoxProperty, true);
    box->setAccessibleName(name);
    if (QLineEdit *field = box->lineEdit())
        field->setAccessibleName(name);
}

} // namespace platform
