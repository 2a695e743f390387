// incycler-web end to end: the built service against a --rotate run of the built program on
// the virtual switcher; requests through curl (a stranger's through setpriv when run as root),
// the live state through QWebSocket.

#include "OneShotProgram.h"
#include "control/ControlSocket.h"
#include "sim/VirtualSwitcher.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QByteArray kToken = "0123456789abcdef0123456789abcdef";

} // namespace

class TestWeb : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void Requests_data();
    void Requests();
    void LiveState();

private:
    QString Url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
    }
    // curl's status and body (or headers too), the event loop serving the switcher meanwhile.
    std::pair<int, QByteArray> Curl(const QStringList& arguments, bool stranger = false);
    bool StartOwner();

    QTemporaryDir m_dir;
    std::unique_ptr<VirtualSwitcher> m_switcher;
    TOneShotProgram m_ownerCopy{QStringLiteral(INCYCLER_BINARY)};
    TOneShotProgram m_oneShot{QStringLiteral(INCYCLER_BINARY)};
    QProcess m_owner;
    QProcess m_web;
    int m_port = 0;
};

std::pair<int, QByteArray> TestWeb::Curl(const QStringList& arguments, bool stranger) {
    QProcess curl;
    QStringList command{"curl", "-s", "-m", "10", "-w", "\n%{http_code}"};
    if (stranger)
        command =
            QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"} + command;
    curl.start(command.takeFirst(), command + arguments);
    if (!curl.waitForStarted() ||
        !QTest::qWaitFor([&] { return curl.state() == QProcess::NotRunning; }, 20000))
        return {-1, {}};
    QByteArray out = curl.readAllStandardOutput();
    const qsizetype cut = out.lastIndexOf('\n');
    return {out.mid(cut + 1).toInt(), out.left(cut)};
}

bool TestWeb::StartOwner() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("INCYCLER_PORT_DIR"), m_dir.path());
    m_owner.setProcessEnvironment(env);
    m_owner.start(m_ownerCopy.Path(), {"--rotate", "--port", "com03", "--model", "rsx24p",
                                       "--inputs", "1,3", "--every", "120min"});
    return m_owner.waitForStarted();
}

void TestWeb::initTestCase() {
    QVERIFY(m_dir.isValid());
    // Sockets of its own: the service watches every owner it finds, other tests' too.
    QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("run")));
    qputenv("INCYCLER_RUN_DIR", QFile::encodeName(m_dir.filePath(QStringLiteral("run"))));
    VirtualSwitcher::Options options;
    options.comNumber = 3;
    options.portDir = m_dir.path();
    m_switcher = std::make_unique<VirtualSwitcher>(options);
    QVERIFY(m_switcher->Start());
    // Watched first: a socket at the owner's path that takes the connection and never answers,
    // as a stopped process's would. The owner that replaces it must still be found.
    QString problem;
    const QString socketPath = ControlSocket::PathFor(m_switcher->SlavePath(), true, &problem);
    sockaddr_un address;
    QVERIFY2(ControlSocket::AddressFor(socketPath, &address), qPrintable(problem));
    const int mute = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::unlink(address.sun_path);
    QVERIFY(::bind(mute, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
    QVERIFY(::listen(mute, 4) == 0);

    const QString tokenFile = m_dir.filePath(QStringLiteral("token"));
    QFile file(tokenFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(kToken + '\n');
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    // Without the owner's port map, as a service beside a unit that has its own: the port is
    // the one the owner reports.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("INCYCLER_PORT_DIR"));
    m_web.setProcessEnvironment(env);
    m_web.start(QStringLiteral(INCYCLER_WEB_BINARY),
                {"--token-file", tokenFile, "--listen", "127.0.0.1:0"});
    QVERIFY(m_web.waitForStarted());
    static const QRegularExpression listening(
        QStringLiteral("listening on http://127.0.0.1:(\\d+)"));
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT(listening.match(said += m_web.readAllStandardError()).hasMatch(),
                             10000);
    m_port = listening.match(said).captured(1).toInt();
    pollfd waiting{mute, POLLIN, 0};
    QTRY_VERIFY_WITH_TIMEOUT(::poll(&waiting, 1, 0) == 1, 10000);
    QVERIFY(StartOwner());
    const QByteArray pid = "\"pid\":" + QByteArray::number(m_owner.processId()) + ',';
    QTRY_VERIFY_WITH_TIMEOUT(
        Curl({"-H", "Authorization: Bearer " + kToken, Url("/api/ports")}).second.contains(pid),
        30000);
    ::close(mute);
}

void TestWeb::cleanupTestCase() {
    m_web.terminate();
    m_web.waitForFinished();
    m_owner.kill();
    m_owner.waitForFinished();
}

void TestWeb::Requests_data() {
    QTest::addColumn<QStringList>("arguments"); // curl's, the URL's path last
    QTest::addColumn<bool>("stranger");         // uid 65534, no groups (when run as root)
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("says");
    QTest::addColumn<QByteArrayList>("frames"); // what reaches the switcher
    const QString bearer = "Authorization: Bearer " + kToken;
    const QString cookie = QStringLiteral("incycler_token=") + kToken;
    const QString json = QStringLiteral("Content-Type: application/json");
    const QByteArrayList none;
    const QStringList upgrade{
        "-H", "Connection: Upgrade",       "-H", "Upgrade: websocket",
        "-H", "Sec-WebSocket-Version: 13", "-H", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="};

    QTest::newRow("ports") << QStringList{"-H", bearer, "/api/ports"} << false << 200
                           << QByteArray("\"model\":\"rsx24p\",\"pid\":") << none;
    QTest::newRow("state, com03") << QStringList{"-H", bearer, "/api/ports/com03"} << false << 200
                                  << QByteArray("\"port\":\"COM3\"") << none;
    QTest::newRow("no owner") << QStringList{"-H", bearer, "/api/ports/COM7"} << false << 404
                              << QByteArray("\"error\":\"no-owner\"") << none;
    QTest::newRow("select, cookie")
        << QStringList{"-b", cookie, "-H", json, "-d", R"({"input":2})", "/api/ports/COM3/input"}
        << false << 200 << QByteArray("{\"ok\":true}") << QByteArrayList{"SRC2", "GET"};
    QTest::newRow("select, same site")
        << QStringList{"-H",
                       bearer,
                       "-H",
                       "Origin: http://127.0.0.1:" + QString::number(m_port),
                       "-d",
                       R"({"input":3,"model":"rsx24p"})",
                       "/api/ports/COM3/input"}
        << false << 200 << QByteArray("{\"ok\":true}") << QByteArrayList{"SRC3", "GET"};
    QTest::newRow("power off") << QStringList{"-H", bearer, "-d", R"({"on":false})",
                                              "/api/ports/COM3/power"}
                               << false << 200 << QByteArray("{\"ok\":true}")
                               << QByteArrayList{"PWR0", "PWR?"};
    QTest::newRow("wrong model") << QStringList{"-H", bearer, "-d",
                                                R"({"input":2,"model":"rsx24q"})",
                                                "/api/ports/COM3/input"}
                                 << false << 409 << QByteArray("\"error\":\"model\"") << none;
    QTest::newRow("input out of range")
        << QStringList{"-H", bearer, "-d", R"({"input":12})", "/api/ports/COM3/input"} << false
        << 400 << QByteArray("\"error\":\"request\"") << none;
    QTest::newRow("body over 4 KiB")
        << QStringList{"-H", bearer, "-d", QString(5000, QLatin1Char(' ')) + "{}",
                       "/api/ports/COM3/input"}
        << false << 413 << QByteArray("at most 4096 bytes") << none;
    QTest::newRow("stranger, no token")
        << QStringList{"-d", R"({"input":2})", "/api/ports/COM3/input"} << true << 401
        << QByteArray("\"error\":\"token\"") << none;
    QTest::newRow("stranger, wrong token")
        << QStringList{"-H", "Authorization: Bearer 0123456789abcdef0123456789abcdeX", "-d",
                       R"({"on":true})", "/api/ports/COM3/power"}
        << true << 401 << QByteArray("\"error\":\"token\"") << none;
    QTest::newRow("token, another site")
        << QStringList{"-H",
                       bearer,
                       "-H",
                       "Origin: http://evil.example",
                       "-d",
                       R"({"input":2})",
                       "/api/ports/COM3/input"}
        << false << 403 << QByteArray("\"error\":\"origin\"") << none;
    QTest::newRow("events, another site")
        << QStringList{"-H", bearer, "-H", "Origin: http://evil.example"} + upgrade +
               QStringList{"/api/ports/COM3/events"}
        << false << 403 << QByteArray("\"error\":\"origin\"") << none;
    QTest::newRow("events, no token") << upgrade + QStringList{"/api/ports/COM3/events"} << true
                                      << 401 << QByteArray("\"error\":\"token\"") << none;
    // The page's files need no token and load nothing of another site.
    QTest::newRow("page") << QStringList{"-i", "/"} << true << 200
                          << QByteArray("Content-Security-Policy: default-src 'self'") << none;
    QTest::newRow("page's script")
        << QStringList{"-i", "/app.js"} << true << 200
        << QByteArray("Content-Type: text/javascript; charset=utf-8") << none;
    QTest::newRow("page, unchanged") << QStringList{"-i", "-H", "If-None-Match: *", "/app.css"}
                                     << true << 304 << QByteArray("ETag: \"") << none;
    QTest::newRow("login, wrong token") << QStringList{"-i", "-d", R"({"token":"nope"})", "/login"}
                                        << true << 401 << QByteArray("\"error\":\"token\"") << none;
    QTest::newRow("login") << QStringList{"-i", "-d", R"({"token":")" + kToken + R"("})", "/login"}
                           << false << 200
                           << QByteArray("Set-Cookie: incycler_token=" + kToken +
                                         "; Path=/; HttpOnly; SameSite=Strict")
                           << none;
}

void TestWeb::Requests() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, stranger);
    QFETCH(int, status);
    QFETCH(QByteArray, says);
    QFETCH(QByteArrayList, frames);
    arguments.last() = Url(arguments.last());
    m_switcher->ClearFrames();
    const auto [code, body] = Curl(arguments, stranger && ::geteuid() == 0);
    QVERIFY2(code == status, body.constData());
    QVERIFY2(body.contains(says), body.constData());
    QVERIFY2(!body.contains("Access-Control-"), body.constData());
    // {"ok":true} comes once the command has left the port; its poll follows.
    QTRY_COMPARE(m_switcher->Frames().size(), frames.size());
    QCOMPARE(m_switcher->Frames(), frames);
}

void TestWeb::LiveState() {
    QWebSocket client;
    QList<QJsonObject> received;
    connect(&client, &QWebSocket::textMessageReceived, this, [&](const QString& text) {
        received.append(QJsonDocument::fromJson(text.toUtf8()).object());
    });
    client.open(QUrl(Url(QStringLiteral("/api/ports/com3/events?token=") + kToken)
                         .replace(QLatin1String("http:"), QLatin1String("ws:"))));
    const auto stateWithInput = [&](int input) {
        return std::any_of(received.begin(), received.end(), [input](const QJsonObject& event) {
            return event.value("event").toString() == QLatin1String("state") &&
                   event.value("state").toObject().value("input").toInt() == input;
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(!received.isEmpty(), 10000);
    QCOMPARE(received.first().value("event").toString(), QStringLiteral("state"));
    QCOMPARE(received.first().value("state").toObject().value("port").toString(),
             QStringLiteral("COM3"));

    // A one-shot from the shell, handed to the owner: its device's answer is pushed.
    TOneShotProgram::Options options;
    options.portDir = m_dir.path();
    TOneShotProgram::Result run;
    QVERIFY(m_oneShot.Run({"/com03", "/rsx24p", "/in1"}, options, &run));
    QCOMPARE(run.exitCode, 0);
    QTRY_VERIFY_WITH_TIMEOUT(stateWithInput(1), 10000);

    // The socket's requests through the WebSocket, answered with the socket's reply.
    received.clear();
    client.sendTextMessage(R"({"command":"select","model":"rsx24p","input":3})");
    client.sendTextMessage(R"({"command":"select","input":"x"})");
    QTRY_VERIFY_WITH_TIMEOUT(stateWithInput(3), 10000);
    QVERIFY(received.contains(QJsonObject{{"ok", true}}));
    QVERIFY(std::any_of(received.begin(), received.end(), [](const QJsonObject& reply) {
        return reply.value("error").toString() == QLatin1String("request");
    }));

    // The owner ends: its clients are told and let go, and the list no longer has it.
    QSignalSpy closed(&client, &QWebSocket::disconnected);
    m_owner.terminate();
    QVERIFY(m_owner.waitForFinished());
    QTRY_VERIFY_WITH_TIMEOUT(received.contains(QJsonObject{{"event", "gone"}, {"port", "COM3"}}),
                             10000);
    QVERIFY(closed.wait(10000) || closed.size() == 1);
    QTRY_VERIFY_WITH_TIMEOUT(
        !Curl({"-H", "Authorization: Bearer " + kToken, Url("/api/ports")}).second.contains("COM3"),
        10000);
    QCOMPARE(Curl({"-H", "Authorization: Bearer " + kToken, Url("/api/ports/COM3")}).first, 404);
}

QTEST_GUILESS_MAIN(TestWeb)
#include "tst_web.moc"
