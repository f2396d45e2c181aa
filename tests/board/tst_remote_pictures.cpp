// Posters' pictures on the board: one given as a web address is asked of its server (on
// 127.0.0.1 here); a local one shows, as old posts give it (a path with Japanese letters and
// blanks included); and a picture value is written so that it stays one source attribute.

#include "board_format.h"
#include "board_test_support.h"
#include "board_window.h"
#include "board_window_parts.h"
#include "cp932.h"
#include "scripted_dialogs.h"
#include "settings_keys.h"
#include "settings_store.h"
#include "test_files.h"
#include "web_engine_startup.h"
#include "web_view.h"
#include "window_services.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

using testing::webViewOf;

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
    void localPictureShows_data();
    void localPictureShows();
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
    QVERIFY(testing::writeFile(logFolder.filePath(QStringLiteral("BBS.htm")),
                               testing::boardOf({imageTag.arg(server.port())})));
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

void TestRemotePictures::localPictureShows_data()
{
    // The folder of the board inside a temporary folder, the picture line as the file holds
    // it ("@" stands for the board's folder as posting writes it), and where the picture
    // lies, inside the board's folder.
    QTest::addColumn<QString>("boardFolder");
    QTest::addColumn<QString>("pictureLine");
    QTest::addColumn<QString>("pictureFile");
    const QString plain = QStringLiteral("log");
    const QString japanese = QStringLiteral("ログ 置き場 #1");
    QTest::newRow("absolute path") << plain << "<IMG SRC=@/pics/cat.png>"
                                   << "pics/cat.png";
    QTest::newRow("path with a blank, as posts have it")
        << plain << "<IMG SRC=@/my&#32;pics/cat.png>"
        << "my pics/cat.png";
    QTest::newRow("Japanese letters and blanks")
        << plain << "<IMG SRC=@/写真&#32;集/ねこ&#32;の絵.png>"
        << "写真 集/ねこ の絵.png";
    QTest::newRow("path beside the board") << plain << "<IMG SRC=cat.png>"
                                           << "cat.png";
    QTest::newRow("path below the board") << plain << "<IMG SRC=pics/cat.png>"
                                          << "pics/cat.png";
    QTest::newRow("file address") << plain << "<IMG SRC=file://@/pics/cat.png>"
                                  << "pics/cat.png";
    QTest::newRow("board in a folder with Japanese letters, a blank and a #, path beside it")
        << japanese << "<IMG SRC=cat.png>"
        << "cat.png";
    QTest::newRow("board in a folder with Japanese letters and a blank, absolute path")
        << QStringLiteral("ログ 置き場") << "<IMG SRC=@/pics/cat.png>"
        << "pics/cat.png";
}

void TestRemotePictures::localPictureShows()
{
    QFETCH(QString, boardFolder);
    QFETCH(QString, pictureLine);
    QFETCH(QString, pictureFile);
    QTemporaryDir programFolder;
    QTemporaryDir temporaryFolder;
    QVERIFY(programFolder.isValid() && temporaryFolder.isValid());
    const QDir logFolder(temporaryFolder.filePath(boardFolder));
    QVERIFY(QDir().mkpath(logFolder.path()));
    const QString picturePath = logFolder.filePath(pictureFile);
    QVERIFY(QDir().mkpath(QFileInfo(picturePath).absolutePath()));
    QImage picture(3, 2, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QVERIFY(picture.save(picturePath, "PNG"));
    const QString picturePlace = board::escapeAttribute(logFolder.path());
    QVERIFY(testing::writeFile(logFolder.filePath(QStringLiteral("BBS.htm")),
                               testing::boardOf(testing::postLines(
                                   QString(pictureLine).replace(QLatin1Char('@'), picturePlace),
                                   QStringLiteral("<FONT COLOR=Red>Ito</FONT> >hi")))));
    const settings::SettingsStore settings(programFolder.path());
    settings.write(settings::LogFolder, logFolder.path());

    testing::ScriptedDialogs dialogs;
    platform::WindowServices services(dialogs);
    services.registerWindow(platform::WindowRole::Board, [&settings](platform::WindowServices &s) {
        return new board::BoardWindow(s, settings);
    });
    auto *window = static_cast<board::BoardWindow *>(services.show(platform::WindowRole::Board));
    QSignalSpy loaded(webViewOf(window), &platform::WebView::loadFinished);
    // The page's load ends once its pictures have come or failed.
    QVERIFY(loaded.wait(30000));
    QVERIFY(webViewOf(window)->showsBoard());
    QString size;
    QEventLoop answered;
    webViewOf(window)->findChild<QWebEngineView *>()->page()->runJavaScript(
        QStringLiteral("document.images[0].naturalWidth + 'x' + document.images[0].naturalHeight"),
        QWebEngineScript::ApplicationWorld, [&](const QVariant &value) {
            size = value.toString();
            answered.quit();
        });
    if (size.isEmpty())
        answered.exec();
    QCOMPARE(size, QStringLiteral("3x2"));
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
