// Messages per second of a whole receive run against the scripted local
// server: LIST, RETR and DELE for every mail. Usage: bench_receiverun [count]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

#include "fakepop3server.h"
#include "receiverun.h"

using namespace qlt::mail;

namespace {

class QuietHost final : public ReceiveHost {
public:
    QString portText;
    QString server() const override { return QStringLiteral("127.0.0.1"); }
    QString port() const override { return portText; }
    QString userId() const override { return QStringLiteral("bench"); }
    QString password() const override { return QStringLiteral("bench"); }
    bool deleteFromServer() const override { return true; }
    void appendLog(const QString& text) override { m_log += text; }
    qsizetype logLength() const override { return m_log.size(); }
    void resetLog() override { m_log = protocolLogHeader(); }

private:
    QString m_log = protocolLogHeader();
};

class CountingStore final : public MessageStore {
public:
    qint64 bytes = 0;
    bool beginTransaction(QString*) override { return true; }
    bool commitTransaction(QString*) override { return true; }
    bool rollbackTransaction(QString*) override { return true; }
    bool storeMessage(const QString& message, Outcome* outcome, QString*) override {
        bytes += message.size();
        *outcome = Outcome::Stored;
        return true;
    }
    bool makeDurable(QString*) override { return true; }
    qint32 lostRows() const override { return 0; }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 5000;

    QByteArray body;
    for (int line = 0; line < 30; ++line)
        body += "Name: Yamada Taro  Tel: 03-1234-5678  Age: 42\r\n";
    test::FakePop3Server server;
    server.send("+OK ready\r\n")
        .expect("USER bench")
        .send("+OK\r\n")
        .expect("PASS bench")
        .send("+OK\r\n")
        .expect("STAT")
        .send("+OK " + QByteArray::number(count) + " 0\r\n");
    for (int n = 1; n <= count; ++n) {
        const QByteArray index = QByteArray::number(n);
        const QByteArray mail = "Message-ID: <" + index + "@bench>\r\nSubject: form\r\n\r\n" + body;
        server.expect("LIST " + index)
            .send("+OK " + index + " " + QByteArray::number(mail.size()) + "\r\n")
            .expect("RETR " + index)
            .send("+OK\r\n" + mail + ".\r\n")
            .expect("DELE " + index)
            .send("+OK\r\n");
    }
    server.expect("QUIT").send("+OK\r\n").hangUp();

    QuietHost host;
    host.portText = server.portText();
    CountingStore store;
    Pop3Session session(host);
    ReceiveRun run(host, store, session);

    QElapsedTimer clock;
    clock.start();
    const bool ok = run.run();
    const double seconds = clock.nsecsElapsed() / 1e9;
    std::printf("%s: %d messages, %.1f MB in %.3f s: %.0f messages/s\n", ok ? "ok" : "FAILED",
                run.receivedCount(), store.bytes / 1e6, seconds, run.receivedCount() / seconds);
    if (!server.error().isEmpty()) std::printf("server: %s\n", qPrintable(server.error()));
    return ok ? 0 : 1;
}
