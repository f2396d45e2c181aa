// A poster's picture given as a web address shows on the board: the board is a local file,
// and the picture's server on 127.0.0.1 must get the request for it.

#include "board_window.h"
#include "cp932.h"
#include "scripted_dialogs.h"
#include "settings_keys.h"
#include "settings_store.h"
#include "web_engine_startup.h"
#include "window_services.h"

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Answers every request with a one-pixel GIF and reports the path asked for.
class PictureServer final : public QObject
{
    Q_OBJECT
public:
    PictureServer()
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
        static const QByteArray gif =
            QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==");
        socket->write("HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\nContent-Length: "
                      + QByteArray::number(gif.size()) + "\r\nConnection: close\r\n\r\n" + gif);
        socket->disconnectFromHost();
        Q_EMIT requested(request.split(' ').value(1));
    }

    QTcpServer m_server;
};

class NoOtherWindow final : public platform::Window
{
public:
    using platform::Window::Window;
};

} // namespace

class TestRemotePictures : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pictureFromWebServerIsRequested();
};

void TestRemotePictures::pictureFromWebServerIsRequested()
{
    // As a post carries a picture: an unquoted address.
    const QString imageTag = QStringLiteral("<IMG SRC=http://127.0.0.1:%1/pic.gif>");
    PictureServer server;
    QVERIFY(server.isListening());
    QSignalSpy requests(&server, &PictureServer::requested);

    QTemporaryDir programFolder;
    QTemporaryDir logFolder;
    QVERIFY(programFolder.isValid() && logFolder.isValid());
    QFile board(logFolder.filePath(QStringLiteral("BBS.htm")));
    QVERIFY(board.open(QIODevice::WriteOnly));
    board.write("<HTML>\r\n<BODY>\r\n" + platform::cp932::encode(imageTag.arg(server.port()))
                + "\r\n</BODY>\r\n</HTML>\r\n");
    board.close();
    const settings::SettingsStore settings(programFolder.path());
    settings.write(settings::LogFolder, logFolder.path());

    testing::ScriptedDialogs dialogs;
    platform::WindowServices services(dialogs);
    services.registerWindow(platform::WindowRole::Board, [&settings](platform::WindowServices &s) {
        return new board::BoardWindow(s, settings);
    });
    QVERIFY(services.show(platform::WindowRole::Board));

    QVERIFY2(requests.wait(30000), "the picture's server got no request");
    QCOMPARE(requests.first().first().toByteArray(), QByteArray("/pic.gif"));
    QVERIFY(dialogs.messages.isEmpty());
    services.unload(platform::WindowRole::Board);
}

int main(int argc, char *argv[])
{
    platform::prepareWebEngine();
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TestRemotePictures test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_remote_pictures.moc"
