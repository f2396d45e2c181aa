// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The profile functions: one value of an INI file read or written by section and key.
//
// File format (bytes in code page 932): a line "[section]" opens a section (text after
// its last "]" is ignored), a line "key=value" holds one value. Section and key names match without regard to ASCII letter
// case, and blanks around names, around "=" and around the value are ignored on read. A
// write keeps every other line as it stood (comments, unknown sections, their order),
// ends every line in CR LF, puts a new key at the end of its section and a new section at
// the end of the file, and replaces the file in one step.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace platform {

// The whole value, or nullopt when the file, the section or the key is missing (or the
// file cannot be read). A key with nothing after "=" gives an empty value, not nullopt.
[[nodiscard]] std::optional<QByteArray>
readProfileValue(const QByteArray &section, const QByteArray &key, const QString &pathText);

// The file's lines as read at one moment: none when there is no file, nullopt when it is
// there but cannot be read. `realPath` is a path on this file system (see resolvePath).
[[nodiscard]] std::optional<QList<QByteArray>> readProfileLines(const QString &realPath);

// The whole value in lines read before, as readProfileValue finds it.
[[nodiscard]] std::optional<QByteArray>
profileValue(const QList<QByteArray> &lines, const QByteArray &section, const QByteArray &key);

// Stores the value under the key, creating the section and the file where missing.
// Returns false when the file could not be written, or is there but could not be read;
// it is then unchanged.
[[nodiscard]] bool writeProfileValue(const QByteArray &section, const QByteArray &key,
                                     const QByteArray &value, const QString &pathText);

} // namespace platform
