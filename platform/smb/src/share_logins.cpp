// SPDX-License-Identifier: GPL-3.0-or-later
// The run's credentials per share server.
#include "share_logins.h"

namespace platform {
namespace {

// Each table counts in a range of its own: a table made where an earlier one was freed
// never matches that one's generation.
std::atomic<quint64> nextRange{1};

} // namespace

ShareLogins::ShareLogins() : m_generation(nextRange.fetch_add(1) << 32) { }

std::optional<ShareCredentials> ShareLogins::credentialsFor(const QString &server) const
{
    const QMutexLocker locker(&m_mutex);
    const auto found = m_byServer.constFind(server.toLower());
    if (found == m_byServer.cend())
        return std::nullopt;
    return *found;
}

void ShareLogins::setCredentials(const QString &server, const ShareCredentials &credentials)
{
    const QMutexLocker locker(&m_mutex);
    m_byServer.insert(server.toLower(), credentials);
    ++m_generation;
}

void ShareLogins::forget(const QString &server)
{
    const QMutexLocker locker(&m_mutex);
    m_byServer.remove(server.toLower());
    ++m_generation;
}

} // namespace platform
