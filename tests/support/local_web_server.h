// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A web server on 127.0.0.1 for web view tests. It reports every path asked for, and
// answers: "/redirect" with a redirect to "/redirected.html", "/redirect?to=ADDRESS" with a
// redirect to ADDRESS (percent-encoded in the query); "/link.html?to=ADDRESS" with a page
// whose one link, of the id "go", leads there, "/go.html?to=ADDRESS" and
// "/refresh.html?to=ADDRESS" with a page that goes there by itself (a script, a refresh);
// any other path ending in ".html" with a page whose script sets the title to "scripted"
// (its own title is "page"); any other path with a one-pixel GIF.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

namespace testing {

class LocalWebServer final : public QObject
{
    Q_OBJECT
public:
    LocalWebServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    QByteArray address(const QByteArray &path) const
    {
        return "http://127.0.0.1:" + QByteArray::number(port()) + path;
    }
    // Every path asked for so far, in order, with its query.
    QList<QByteArray> paths;

Q_SIGNALS:
    void requested(const QByteArray &path);

private:
    void answer(QTcpSocket *socket)
    {
        // A request may come in pieces; it is whole at the blank line.
        const QByteArray request = socket->property("request").toByteArray() + socket->readAll();
        socket->setProperty("request", request);
        if (!request.contains("\r\n\r\n"))
            return;
        const QByteArray path = request.split(' ').value(1);
        if (path == "/redirect" || path.startsWith("/redirect?to=")) {
            const QByteArray target =
                path == "/redirect" ? QByteArray("/redirected.html") : targetOf(path, "/redirect");
            socket->write("HTTP/1.0 302 Found\r\nLocation: " + target
                          + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        } else if (const QByteArray to = targetOf(path, "/link.html"); !to.isEmpty()) {
            reply(socket, "text/html",
                  "<html><body><a id=go href=\"" + to + "\">a link</a></body></html>");
        } else if (const QByteArray to = targetOf(path, "/go.html"); !to.isEmpty()) {
            reply(socket, "text/html",
                  "<html><body>going<script>location.href = \"" + to
                      + "\";</script></body></html>");
        } else if (const QByteArray to = targetOf(path, "/refresh.html"); !to.isEmpty()) {
            reply(socket, "text/html",
                  "<html><head><meta http-equiv=refresh content=\"0;url=" + to
                      + "\"></head><body>refreshing</body></html>");
        } else if (path.split('?').value(0).endsWith(".html")) {
            reply(socket, "text/html",
                  "<html><head><title>page</title></head><body>page"
                  "<script>document.title = 'scripted';</script></body></html>");
        } else {
            reply(socket, "image/gif",
                  QByteArray::fromBase64(
                      "R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw=="));
        }
        socket->disconnectFromHost();
        paths.append(path);
        Q_EMIT requested(path);
    }

    // ADDRESS of "PAGE?to=ADDRESS"; nothing for any other path.
    static QByteArray targetOf(const QByteArray &path, const QByteArray &page)
    {
        const QByteArray start = page + "?to=";
        return path.startsWith(start) ? QByteArray::fromPercentEncoding(path.mid(start.size()))
                                      : QByteArray();
    }

    static void reply(QTcpSocket *socket, const QByteArray &type, const QByteArray &body)
    {
        socket->write("HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    }

    QTcpServer m_server;
};

} // namespace testing
