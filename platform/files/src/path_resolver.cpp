// SPDX-License-Identifier: GPL-3.0-or-later
#include "path_resolver.h"

#include "platform_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Every SMB server listens here unless its name says otherwise.
constexpr quint16 DefaultSmbPort = 445;

// What an unmounted share resolves to: below a device, so nothing can be read, created or
// locked there, and the board is simply missing.
const QString UnmountedShareRoot = QStringLiteral("/dev/null/unmounted-share");

// Turns a path written with slashes or backslashes into an absolute one, matching letter case to
// what exists on disk. The walk starts at the root, so "a\b" gives "/a/b", and a directory is
// listed only when the exact name is missing there.
QString matchInDirectory(const QString &directory, const QString &component)
{
    const QStringList entries = QDir(directory).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    QString best;
    for (const QString &entry : entries) {
        if (entry.compare(component, Qt::CaseInsensitive) != 0)
            continue;
        // With both "Data" and "DATA" present, "DATA" wins by character code, whatever order the
        // listing has.
        if (best.isEmpty() || entry < best)
            best = entry;
    }
    return best;
}

QStringList components(const QString &pathText)
{
    static const QRegularExpression separators(QStringLiteral("[\\\\/]+"));
    return pathText.split(separators, Qt::SkipEmptyParts);
}

QString resolveFromRoot(const QString &pathText)
{
    QString resolved = QStringLiteral("/");
    bool lookingUp = true;
    for (const QString &component : components(pathText)) {
        QString name = component;
        if (lookingUp && component != QLatin1String(".") && component != QLatin1String("..")
            && !QFileInfo::exists(resolved + component)) {
            const QString match = matchInDirectory(resolved, component);
            if (match.isEmpty())
                lookingUp = false;
            else
                name = match;
        }
        resolved += name + QLatin1Char('/');
    }
    if (resolved.size() > 1)
        resolved.chop(1);
    return resolved;
}

bool isSeparator(QChar c)
{
    return c == QLatin1Char('\\') || c == QLatin1Char('/');
}

std::optional<quint16> portFrom(QStringView text)
{
    bool ok = false;
    const uint port = text.toUInt(&ok);
    if (!ok || port == 0 || port > 0xffff)
        return std::nullopt;
    return static_cast<quint16>(port);
}

// "server" or "server:PORT"; an IPv6 address stands in brackets.
bool splitServerAndPort(const QString &text, ShareName &name)
{
    QString server = text;
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    const bool bracketed = text.startsWith(QLatin1Char('['));
    if (colon > 0 && (!bracketed || text.at(colon - 1) == QLatin1Char(']'))
        && (bracketed || text.indexOf(QLatin1Char(':')) == colon)) {
        const std::optional<quint16> port = portFrom(QStringView(text).sliced(colon + 1));
        if (!port)
            return false;
        name.port = port;
        server = text.left(colon);
    }
    name.server = server;
    return !server.isEmpty();
}

std::optional<ShareName> parseSmbUrl(const QString &text)
{
    const QString rest = text.mid(6);
    qsizetype end = 0;
    while (end < rest.size() && !isSeparator(rest.at(end)))
        ++end;
    QString authority = rest.left(end);
    if (const qsizetype at = authority.lastIndexOf(QLatin1Char('@')); at >= 0)
        authority = authority.mid(at + 1);
    ShareName name;
    if (!splitServerAndPort(QUrl::fromPercentEncoding(authority.toUtf8()), name))
        return std::nullopt;
    QStringList parts = components(rest.mid(end));
    for (QString &part : parts)
        part = QUrl::fromPercentEncoding(part.toUtf8());
    if (parts.isEmpty())
        return std::nullopt;
    name.share = parts.takeFirst();
    name.path = parts;
    return name;
}

std::optional<ShareName> parseUncName(const QString &text)
{
    if (text.size() < 3 || !isSeparator(text.at(0)) || !isSeparator(text.at(1))
        || isSeparator(text.at(2)))
        return std::nullopt;
    QStringList parts = components(text);
    ShareName name;
    if (parts.size() < 2 || !splitServerAndPort(parts.takeFirst(), name))
        return std::nullopt;
    name.share = parts.takeFirst();
    name.path = parts;
    return name;
}

// One line of the mount table: "ID PARENT MAJ:MIN ROOT MOUNT-POINT OPTIONS [TAGS…] -
// TYPE SOURCE SUPER-OPTIONS", with blanks, tabs, newlines and "\" as octal escapes.
struct Mount
{
    QString root;
    QString mountPoint;
    QString type;
    QString source;
    QString superOptions;
};

QString unescapeMountField(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0'
            && field[i + 1] <= '3') {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(static_cast<char>(code));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QString::fromUtf8(out);
}

QList<Mount> parseMountTable(const QByteArray &table)
{
    QList<Mount> mounts;
    for (const QByteArray &line : table.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype dash = fields.indexOf(QByteArray("-"));
        if (fields.size() < 6 || dash < 6 || dash + 3 > fields.size())
            continue;
        mounts.append(
            Mount{unescapeMountField(fields[3]), unescapeMountField(fields[4]),
                  unescapeMountField(fields[dash + 1]), unescapeMountField(fields[dash + 2]),
                  dash + 3 < fields.size() ? unescapeMountField(fields[dash + 3]) : QString()});
    }
    return mounts;
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A mount's port serves a name that gives none, and a name that gives the same one.
bool portServes(std::optional<quint16> mountPort, std::optional<quint16> wanted)
{
    return !wanted || mountPort.value_or(DefaultSmbPort) == *wanted;
}

bool serves(const QString &server, std::optional<quint16> port, const QString &share,
            const ShareName &wanted)
{
    return sameName(server, wanted.server) && sameName(share, wanted.share)
           && portServes(port, wanted.port);
}

QString joined(QString folder, const QStringList &below)
{
    for (const QString &component : below)
        folder += QLatin1Char('/') + component;
    return folder;
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Lower ranks win; within a rank the mount table's order. A mount of that very share comes
// before an smbnetfs mount that only lists its server (whose shares it would have to ask
// the server for), and that before one that would reach the server by its name.
enum Rank { Certain = 0, ServerListed = 1, OtherUsersGvfs = 2, OnDemand = 3 };
// Added to the rank of another user's mount: this user's own come first.
constexpr int OthersMounts = 10;

struct Candidate
{
    int rank;
    QString folder;
    // smbnetfs only: the share's folder, which shows something only when the server answers.
    QString smbnetfsShare = {};
};

std::optional<QString> cifsFolder(const Mount &mount, const ShareName &wanted)
{
    std::optional<ShareName> source = parseUncName(mount.source);
    if (!source)
        return std::nullopt;
    for (const QString &option : mount.superOptions.split(QLatin1Char(','))) {
        if (option.startsWith(QLatin1String("port=")))
            source->port = portFrom(QStringView(option).sliced(5));
    }
    if (!serves(source->server, source->port, source->share, wanted))
        return std::nullopt;
    // The mount shows the share's folder named in its source, and of that its root.
    const QStringList served = source->path + components(mount.root);
    if (served.size() > wanted.path.size())
        return std::nullopt;
    for (qsizetype i = 0; i < served.size(); ++i) {
        if (!sameName(served[i], wanted.path[i]))
            return std::nullopt;
    }
    return joined(mount.mountPoint, wanted.path.mid(served.size()));
}

// "smb-share:port=PORT,server=HOST,share=NAME,user=…", values escaped as in an address.
std::optional<QString> gvfsFolder(const Mount &mount, const ShareName &wanted)
{
    static const QString prefix = QStringLiteral("smb-share:");
    for (const QString &entry : entriesOf(mount.mountPoint)) {
        if (!entry.startsWith(prefix))
            continue;
        QString server;
        QString share;
        std::optional<quint16> port;
        for (const QString &pair : entry.mid(prefix.size()).split(QLatin1Char(','))) {
            const qsizetype equals = pair.indexOf(QLatin1Char('='));
            const QString key = pair.left(equals);
            const QString value = QUrl::fromPercentEncoding(pair.mid(equals + 1).toUtf8());
            if (key == QLatin1String("server"))
                server = value;
            else if (key == QLatin1String("share"))
                share = value;
            else if (key == QLatin1String("port"))
                port = portFrom(value);
        }
        if (serves(server, port, share, wanted))
            return joined(mount.mountPoint + QLatin1Char('/') + entry, wanted.path);
    }
    return std::nullopt;
}

// smbnetfs lists the servers it knows ("host" or "host:PORT"; those named in its
// configuration or found on the network) and reaches any other by its name on demand.
Candidate smbnetfsFolder(const Mount &mount, const ShareName &wanted)
{
    const QStringList below = QStringList{wanted.share} + wanted.path;
    for (const QString &entry : entriesOf(mount.mountPoint)) {
        ShareName listed;
        if (entry.contains(QLatin1Char('@')) || !splitServerAndPort(entry, listed))
            continue;
        if (serves(listed.server, listed.port, wanted.share, wanted)) {
            const QString server = mount.mountPoint + QLatin1Char('/') + entry;
            return {ServerListed, joined(server, below), server + QLatin1Char('/') + wanted.share};
        }
    }
    QString name = wanted.server.toLower();
    if (wanted.port)
        name += QLatin1Char(':') + QString::number(*wanted.port);
    const QString server = mount.mountPoint + QLatin1Char('/') + name;
    return {OnDemand, joined(server, below), server + QLatin1Char('/') + wanted.share};
}

bool isBelow(const QString &path, const QString &folder)
{
    return !folder.isEmpty() && (path == folder || path.startsWith(folder + QLatin1Char('/')));
}

QString shareText(const ShareName &name)
{
    QString server = name.server;
    if (name.port)
        server += QLatin1Char(':') + QString::number(*name.port);
    return QStringLiteral("//") + server + QLatin1Char('/') + name.share;
}

// Told once until the share is found again: the board window looks every second.
// `unreachable` names the smbnetfs folder that showed nothing; empty: no mount at all.
void tellShareFound(const ShareName &name, bool found, const QString &unreachable = {})
{
    static QMutex mutex;
    static QSet<QString> told;
    const QString share = shareText(name).toLower();
    const QMutexLocker locker(&mutex);
    if (found) {
        told.remove(share);
        return;
    }
    if (told.contains(share))
        return;
    told.insert(share);
    // The program reaches a share itself; a mount is only what it falls back on, so its
    // absence is no advice to the user (the caller tells why the share was not reached).
    if (unreachable.isEmpty())
        qCWarning(platformLog, "The share %s has no mount on this workstation to fall back on.",
                  qUtf8Printable(shareText(name)));
    else
        qCWarning(platformLog,
                  "The share %s shows nothing through the smbnetfs mount at %s: the server did "
                  "not answer for it, or it is empty. smbnetfs reaches a server on another port "
                  "only when its configuration names it, as host \"SERVER:PORT\".",
                  qUtf8Printable(shareText(name)), qUtf8Printable(unreachable));
}

// The user a mount belongs to: a FUSE mount's user_id, a kernel mount's uid option, else
// the mount point's owner.
std::optional<qint64> ownerOf(const Mount &mount)
{
    for (const QString &option : mount.superOptions.split(QLatin1Char(','))) {
        for (const QLatin1String key : {QLatin1String("user_id="), QLatin1String("uid=")}) {
            if (option.startsWith(key)) {
                bool ok = false;
                const qint64 id = QStringView(option).sliced(key.size()).toLongLong(&ok);
                if (ok)
                    return id;
            }
        }
    }
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(mount.mountPoint).constData(), &info) == 0)
        return qint64(info.st_uid);
    return std::nullopt;
}

// Another user's FUSE mount without allow_other refuses even a look at its root.
bool mayEnterOnDisk(const QString &mountPoint)
{
    return ::access(QFile::encodeName(mountPoint).constData(), R_OK | X_OK) == 0;
}

std::optional<Candidate> bestCandidate(const ShareName &name, const ShareEnvironment &environment)
{
    const qint64 user = environment.userId >= 0 ? environment.userId : qint64(::getuid());
    const auto mayEnter = environment.mayEnter ? environment.mayEnter : mayEnterOnDisk;
    QList<Candidate> candidates;
    for (const Mount &mount : parseMountTable(environment.mountTable)) {
        if (!mayEnter(mount.mountPoint))
            continue;
        const bool own = ownerOf(mount) == user;
        const qsizetype before = candidates.size();
        if (mount.type == QLatin1String("cifs") || mount.type == QLatin1String("smb3")) {
            if (std::optional<QString> folder = cifsFolder(mount, name))
                candidates.append({Certain, *folder});
        } else if (mount.type == QLatin1String("fuse.gvfsd-fuse")) {
            if (std::optional<QString> folder = gvfsFolder(mount, name))
                candidates.append({isBelow(mount.mountPoint, environment.runtimeFolder)
                                       ? Certain
                                       : OtherUsersGvfs,
                                   *folder});
        } else if (mount.type == QLatin1String("fuse.smbnetfs")) {
            candidates.append(smbnetfsFolder(mount, name));
        }
        if (candidates.size() > before && !own)
            candidates.last().rank += OthersMounts;
    }
    const auto best =
        std::min_element(candidates.cbegin(), candidates.cend(),
                         [](const Candidate &a, const Candidate &b) { return a.rank < b.rank; });
    if (best == candidates.cend())
        return std::nullopt;
    return *best;
}

QString resolveShare(const ShareName &name, const ShareEnvironment &environment)
{
    const std::optional<Candidate> best = bestCandidate(name, environment);
    if (!best) {
        tellShareFound(name, false);
        return joined(UnmountedShareRoot + QLatin1Char('/') + name.server + QLatin1Char('/')
                          + name.share,
                      name.path);
    }
    const QString resolved = resolveFromRoot(best->folder);
    // smbnetfs shows a folder for any server and share name; only a listing asks the
    // server. Asked only when the path is not there, which normal work rarely meets.
    if (!best->smbnetfsShare.isEmpty() && !QFileInfo::exists(resolved)
        && QDir(best->smbnetfsShare)
               .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
               .isEmpty())
        tellShareFound(name, false, best->smbnetfsShare);
    else
        tellShareFound(name, true);
    return resolved;
}

QMutex overrideMutex;
std::optional<ShareEnvironment> overridden;

ShareEnvironment currentEnvironment()
{
    {
        const QMutexLocker locker(&overrideMutex);
        if (overridden)
            return *overridden;
    }
    return ShareEnvironment::ofThisProcess();
}

} // namespace

std::optional<ShareName> parseMountedShareName(const QString &pathText)
{
    if (pathText.startsWith(QLatin1String("smb://"), Qt::CaseInsensitive))
        return parseSmbUrl(pathText);
    return parseUncName(pathText);
}

ShareEnvironment ShareEnvironment::ofThisProcess()
{
    ShareEnvironment environment;
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (table.open(QIODevice::ReadOnly))
        environment.mountTable = table.readAll();
    environment.runtimeFolder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return environment;
}

std::optional<QString> mountedSharePath(const ShareName &name, const ShareEnvironment &environment)
{
    if (const std::optional<Candidate> best = bestCandidate(name, environment))
        return best->folder;
    return std::nullopt;
}

QString resolvePath(const QString &pathText, const ShareEnvironment &environment)
{
    if (const std::optional<ShareName> share = parseMountedShareName(pathText))
        return resolveShare(*share, environment);
    return resolveFromRoot(pathText);
}

QString resolvePath(const QString &pathText)
{
    // The mount table is read only for a share name.
    if (const std::optional<ShareName> share = parseMountedShareName(pathText))
        return resolveShare(*share, currentEnvironment());
    return resolveFromRoot(pathText);
}

bool isOrdinaryFile(const QString &pathText)
{
    const QFileInfo info(resolvePath(pathText));
    return info.isFile() && !info.fileName().startsWith(QLatin1Char('.'));
}

ScopedShareEnvironment::ScopedShareEnvironment(ShareEnvironment environment)
{
    const QMutexLocker locker(&overrideMutex);
    overridden = std::move(environment);
}

ScopedShareEnvironment::~ScopedShareEnvironment()
{
    const QMutexLocker locker(&overrideMutex);
    overridden.reset();
}

} // namespace platform
