// Messages per second of a receive run on its own thread, as the accounts
// window runs it (every store call and log entry handed to the main thread),
// against the scripted local server. Compare with bench_receiverun, the same
// dialogue on one thread. Usage: bench_receivethread [count]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <cstdio>

#include "benchmailbox.h"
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

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 5000;

    test::FakePop3Server server;
    bench::ScriptMailbox(server, count);

    QuietLog log;
    bench::CountingStore store;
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
