// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A helper program run as the unprivileged user "nobody", as a workstation user without
// special rights meets files and ports. Switching needs root and setpriv; without root the
// program runs as this user, and a test that needs "nobody" itself asks first.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <optional>

namespace testing {

class AsNobody
{
public:
    // Where the program's output goes: read back, or to this test's own output.
    enum class Output { Captured, Forwarded };

    struct Finished
    {
        int exitCode = -1;
        QByteArray output; // standard output, Captured only
    };

    // Copies `program` into a folder everyone can enter: the build folder may lie where
    // "nobody" cannot.
    explicit AsNobody(const QString &program);

    // Whether runs switch to "nobody": root, setpriv found and the copy made.
    bool switchesUser() const;

    // Runs the copy with `arguments`, as "nobody" where it switches, as this user where
    // this user is not root; nullopt when it could not be run so, or did not end by itself
    // in time.
    std::optional<Finished> run(const QStringList &arguments, Output output = Output::Captured,
                                std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

private:
    QTemporaryDir m_folder;
    QString m_copy;
    QString m_setpriv;
};

} // namespace testing
