// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every section and key of the settings file; no other is read or written.

#include <QString>

namespace settings {

struct Key
{
    const char16_t *section;
    const char16_t *name;
};

inline constexpr Key UserName{u"なまえ", u"なまえぇ"};
inline constexpr Key LogFolder{u"ぱす", u"ぱすぅ"};
inline constexpr Key Colour{u"いろ", u"いろぉ"};
inline constexpr Key Picture{u"え", u"えがら"};
inline constexpr Key Role{u"ネット", u"やくわり"};
inline constexpr Key Host{u"ネット", u"ほすと"};

// Values of the role key.
inline constexpr char16_t RoleClient[] = u"1";
inline constexpr char16_t RoleHost[] = u"2";

} // namespace settings
