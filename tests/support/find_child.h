// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A window's part found as a user's tools find it: by its object name or the name a
// screen reader announces, or as the only part of its kind.

#include <QList>
#include <QObject>
#include <QString>
#include <QWidget>

#include <type_traits>

namespace testing {

// The one child of `parent` of type T whose object name or accessible name is `name`;
// nullptr when there is none or more than one.
template <typename T>
T *childNamed(const QObject *parent, const QString &name)
{
    T *found = nullptr;
    for (T *child : parent->findChildren<T *>()) {
        bool named = child->objectName() == name;
        if constexpr (std::is_base_of_v<QWidget, T>)
            named = named || child->accessibleName() == name;
        if (!named)
            continue;
        if (found)
            return nullptr;
        found = child;
    }
    return found;
}

// The one child of `parent` of type T; nullptr when there is none or more than one.
template <typename T>
T *onlyChild(const QObject *parent)
{
    const QList<T *> children = parent->findChildren<T *>();
    return children.size() == 1 ? children.first() : nullptr;
}

} // namespace testing
