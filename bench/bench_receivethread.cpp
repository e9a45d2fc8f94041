// Messages per second of a receive run on its own thread, as the accounts
// window runs it (every store call and log entry handed to the main thread),
// against the scripted local server. Compare with bench_receiverun, the same
// dialogue on one thread. Usage: bench_receivethread [count]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <cstdio>

#include "fakepop3server.h"
#include "receivethread.h"

using namespace qlt::mail;

namespace {

class QuietLog final : public ProtocolLog {
public:
    void appendLog(const QString& text) override { m_log += text; }
    qsizetype logLength() const override { return m_log.size(); }
    void resetLog() override { m_log = protocolLogHeader(); }

private:
    QString m_log = protocolLogHeader();
};

class CountingStore final : public MessageStore {
public:
    qint64 bytes = 0;
    qint32 stored = 0;
    bool beginTransaction(QString*) override { return true; }
    bool commitTransaction(QString*) override { return true; }
    bool rollbackTransaction(QString*) override { return true; }
    bool storeMessage(const QString& message, Outcome* outcome, QString*) override {
        bytes += message.size();
        ++stored;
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

    QuietLog log;
    CountingStore store;
    ReceiveAccount account;
    account.server = QStringLiteral("127.0.0.1");
    account.port = server.portText();
    account.userId = QStringLiteral("bench");
    account.password = QStringLiteral("bench");
    account.deleteFromServer = true;
    ReceiveThread job(account, store, log, {}, 60000, {});
    qint64 progressReports = 0;
    QObject::connect(&job, &ReceiveThread::progressed, [&] { ++progressReports; });
    QEventLoop loop;
    QObject::connect(&job, &ReceiveThread::finished, &loop, &QEventLoop::quit);

    QElapsedTimer clock;
    clock.start();
    job.start();
    loop.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    const bool ok = job.outcome().ok;
    std::printf("%s: %d messages, %.1f MB in %.3f s: %.0f messages/s, %lld progress reports\n",
                ok ? "ok" : "FAILED", store.stored, store.bytes / 1e6, seconds,
                store.stored / seconds, static_cast<long long>(progressReports));
    if (!server.error().isEmpty()) std::printf("server: %s\n", qPrintable(server.error()));
    return ok ? 0 : 1;
}
