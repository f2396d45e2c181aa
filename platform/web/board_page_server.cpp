#include "board_page_server.h"

#include "board_page.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <optional>

namespace platform {
namespace {

// Hands the read board to the engine's request, if the request is still there.
class PendingReply final : public QObject
{
public:
    explicit PendingReply(QWebEngineUrlRequestJob *job) : m_job(job) { }

    void finish(const std::optional<QByteArray> &page)
    {
        if (m_job) {
            if (page) {
                auto *body = new QBuffer(m_job);
                body->setData(*page);
                body->open(QIODevice::ReadOnly);
                m_job->reply(QByteArrayLiteral("text/html"), body);
            } else {
                m_job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            }
        }
        delete this;
    }

private:
    // The engine deletes the job when it gives up on the request.
    QPointer<QWebEngineUrlRequestJob> m_job;
};

} // namespace

void registerBoardScheme()
{
    QWebEngineUrlScheme scheme(BoardScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // Lets the page load file: pictures. Not a local scheme: the engine would then hold
    // remote pictures back unless local content could reach remote addresses, which file:
    // pages are better without.
    scheme.setFlags(QWebEngineUrlScheme::LocalAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl boardPageUrl(const QString &realPath)
{
    QUrl url;
    url.setScheme(QString::fromLatin1(BoardScheme));
    url.setPath(realPath);
    return url;
}

BoardPageServer::BoardPageServer(QObject *parent) : QWebEngineUrlSchemeHandler(parent) { }

BoardPageServer &BoardPageServer::instance()
{
    static BoardPageServer *server = [] {
        QWebEngineProfile *profile = QWebEngineProfile::defaultProfile();
        auto *made = new BoardPageServer(profile);
        profile->installUrlSchemeHandler(BoardScheme, made);
        return made;
    }();
    return *server;
}

void BoardPageServer::addBoard(const QString &realPath)
{
    ++m_boards[realPath];
}

void BoardPageServer::removeBoard(const QString &realPath)
{
    const auto found = m_boards.find(realPath);
    if (found != m_boards.end() && --found.value() <= 0)
        m_boards.erase(found);
}

void BoardPageServer::requestStarted(QWebEngineUrlRequestJob *job)
{
    const QString path = job->requestUrl().path();
    if (!m_boards.contains(path)) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    auto *reply = new PendingReply(job);
    QString folderPath = QFileInfo(path).absolutePath();
    if (!folderPath.endsWith(QLatin1Char('/')))
        folderPath += QLatin1Char('/');
    const QUrl folder = QUrl::fromLocalFile(folderPath);
    // A board on a share can take its time; the window goes on meanwhile.
    QThreadPool::globalInstance()->start([reply, path, folder] {
        std::optional<QByteArray> page;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            page = servedBoardPage(file.readAll(), folder);
        QMetaObject::invokeMethod(
            reply, [reply, page = std::move(page)] { reply->finish(page); }, Qt::QueuedConnection);
    });
}

} // namespace platform
