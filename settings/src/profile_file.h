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
#include <QString>

namespace platform {

// Copies the value, or `defaultValue` when the file, section or key is missing, into
// `buffer` and ends it with a NUL byte: at most `size` - 1 bytes before the NUL. Returns
// the number of bytes copied before the NUL.
int getPrivateProfileString(const QByteArray &section, const QByteArray &key,
                            const QByteArray &defaultValue, char *buffer, int size,
                            const QString &pathText);

// Stores the value under the key, creating the section and the file where missing.
// Returns false when the file could not be written, or is there but could not be read;
// it is then unchanged.
bool writePrivateProfileString(const QByteArray &section, const QByteArray &key,
                               const QByteArray &value, const QString &pathText);

} // namespace platform
