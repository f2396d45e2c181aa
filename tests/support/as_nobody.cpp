// SPDX-License-Identifier: GPL-3.0-or-later
#include "as_nobody.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

namespace testing {

// Copies a helper program into a temporary folder and runs it from there with lowered rights. An
// early return in the constructor leaves m_copy empty, which makes switchesUser() false and run()
// return nullopt, so a failed setup shows only there. m_setpriv is looked up for root alone.
AsNobody::AsNobody(const QString &program)
{
    if (!m_folder.isValid())
        return;
    const QFileDevice::Permissions everyoneEnters =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
        | QFile::ReadOther | QFile::ExeOther;
    const QString copy = m_folder.filePath(QFileInfo(program).fileName());
    // QTemporaryDir makes its folder for the owner alone, so without wider permissions "nobody"
    // could not reach the copy.
    if (!QFile::setPermissions(m_folder.path(), everyoneEnters) || !QFile::copy(program, copy)
        || !QFile::setPermissions(copy, everyoneEnters))
        return;
    m_copy = copy;
    if (::geteuid() == 0)
        m_setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
}

bool AsNobody::switchesUser() const
{
    return !m_copy.isEmpty() && !m_setpriv.isEmpty();
}

std::optional<AsNobody::Finished> AsNobody::run(const QStringList &arguments, Output output,
                                                std::chrono::milliseconds timeout) const
{
    // Root passes every permission check: what is meant for "nobody" never runs as root.
    if (m_copy.isEmpty() || (::geteuid() == 0 && !switchesUser()))
        return std::nullopt;
    QProcess process;
    if (output == Output::Forwarded)
        process.setProcessChannelMode(QProcess::ForwardedChannels);
    if (switchesUser()) {
        // setpriv executes the program in its own place, so the exit code and output read below
        // are the program's.
        process.start(m_setpriv, QStringList{QStringLiteral("--reuid=nobody"),
                                             QStringLiteral("--regid=nogroup"),
                                             QStringLiteral("--clear-groups"), m_copy}
                                     + arguments);
    } else {
        process.start(m_copy, arguments);
    }
    // A program that failed to start ends here too. After a timeout, the QProcess destructor kills
    // the one still running.
    if (!process.waitForFinished(static_cast<int>(timeout.count()))
        || process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return Finished{process.exitCode(), process.readAllStandardOutput()};
}

} // namespace testing
