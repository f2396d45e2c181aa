// SPDX-License-Identifier: GPL-3.0-or-later
// The request a later start sends is one line of UTF-8: "show", a space, the activation
// token (empty when it has none), a line feed.
#include "single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>

namespace platform {
namespace {

const QByteArray RequestWord = "show ";
// A request is a token of a few dozen bytes; a peer that sends more is no copy of ours.
constexpr qint64 MostRequestBytes = 4096;

QString socketNameFor(const QString &programFolder)
{
    // The same folder reached through a link is the same settings file, hence one copy.
    const QFileInfo folder(programFolder);
    const QString path =
        folder.canonicalFilePath().isEmpty() ? folder.absoluteFilePath() : folder.canonicalFilePath();
    const QByteArray hash = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("zepachat-") + QString::fromLatin1(hash.toHex().left(24));
}

} // namespace

SingleInstance::SingleInstance(const QString &runtimeFolder, const QString &programFolder,
                               QObject *parent)
    : QObject(parent), m_runtimeFolder(runtimeFolder),
      m_socketPath(runtimeFolder.isEmpty()
                       ? QString()
                       : QDir(runtimeFolder).filePath(socketNameFor(programFolder)))
{
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Claim SingleInstance::claim(const QString &activationToken,
                                            std::chrono::milliseconds timeout)
{
    if (m_socketPath.isEmpty()) {
        m_error = QStringLiteral("no runtime folder");
        return Claim::Failed;
    }
    // Two starts at one moment: one looks and listens while the other waits its turn. The
    // lock of a killed start is stale at once (its process is gone).
    QLockFile turn(m_socketPath + QStringLiteral(".lock"));
    if (!turn.tryLock(int(timeout.count()))) {
        m_error = QStringLiteral("another start holds %1").arg(m_socketPath + QStringLiteral(".lock"));
        return Claim::Failed;
    }
    if (handOver(activationToken, timeout))
        return Claim::HandedOver;
    return listen() ? Claim::First : Claim::Failed;
}

bool SingleInstance::handOver(const QString &activationToken, std::chrono::milliseconds timeout)
{
    QLocalSocket first;
    first.connectToServer(m_socketPath);
    // Refused or not found: nobody listens, and a socket file there is a killed copy's.
    if (!first.waitForConnected(int(timeout.count())))
        return false;
    first.write(RequestWord + activationToken.toUtf8() + '\n');
    if (!first.waitForBytesWritten(int(timeout.count())))
        return false;
    first.disconnectFromServer();
    return true;
}

bool SingleInstance::listen()
{
    QLocalServer::removeServer(m_socketPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        m_error = m_server->errorString();
        delete std::exchange(m_server, nullptr);
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::takeRequest);
    return true;
}

void SingleInstance::takeRequest()
{
    while (QLocalSocket *later = m_server->nextPendingConnection()) {
        later->setParent(this);
        const auto readLine = [this, later] {
            if (!later->canReadLine()) {
                if (later->bytesAvailable() > MostRequestBytes)
                    later->abort();
                return;
            }
            const QByteArray line = later->readLine(MostRequestBytes).chopped(1);
            later->disconnectFromServer();
            if (line.startsWith(RequestWord))
                Q_EMIT requested(QString::fromUtf8(line.mid(RequestWord.size())));
        };
        connect(later, &QLocalSocket::readyRead, this, readLine);
        connect(later, &QLocalSocket::disconnected, later, &QObject::deleteLater);
        if (later->bytesAvailable() > 0)
            readLine();
    }
}

} // namespace platform
