// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers of the file tests: running the file access probe as an unprivileged user, and
// a file size limit that makes writes fail part-way as a full disk does.

#include "as_nobody.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <csignal>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace filetest {

// Runs the probe (built as FILE_ACCESS_PROBE) with `arguments` as the user "nobody" when
// this process is root, as this user otherwise. Returns its exit code, or nullopt when
// it could not be run so (root without setpriv), or did not finish.
inline std::optional<int> runProbeUnprivileged(const QStringList &arguments)
{
    const testing::AsNobody probe(QStringLiteral(FILE_ACCESS_PROBE));
    const auto finished = probe.run(arguments, testing::AsNobody::Output::Forwarded);
    return finished ? std::optional(finished->exitCode) : std::nullopt;
}

inline bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// A fixture's mode as the probe meets it: the bits for "others" (the probe runs as nobody
// when this process is root); without root the probe is this user, so its owner bits get
// the same rights.
inline bool setModeForProbe(const QString &path, mode_t mode)
{
    if (::geteuid() != 0)
        mode = (mode & ~mode_t(0700)) | ((mode & 07) << 6);
    return setMode(path, mode);
}

// Makes a fixture folder writable again on leaving, so that QTemporaryDir can remove it
// also when this process is not root. Declare it after the QTemporaryDir.
class WritableAgain
{
public:
    explicit WritableAgain(QString folder) : m_folder(std::move(folder)) { }
    ~WritableAgain() { setMode(m_folder, 0700); }
    WritableAgain(const WritableAgain &) = delete;
    WritableAgain &operator=(const WritableAgain &) = delete;

private:
    QString m_folder;
};

// While it lives, files of this process cannot grow past `bytes`: a write beyond fails
// with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limited = m_old;
        limited.rlim_cur = bytes;
        m_active = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool isActive() const { return m_active; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
    bool m_active = false;
};

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && file.write(bytes) == bytes.size();
}

} // namespace filetest
