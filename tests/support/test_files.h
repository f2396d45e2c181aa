#pragma once
// Files a test prepares and reads back byte for byte.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace testing {

// Writes the whole file anew; false when it could not be written in full.
inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && file.write(bytes) == bytes.size();
}

} // namespace testing
