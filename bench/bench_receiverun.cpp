// Messages per second of a whole receive run against the scripted local
// server: LIST, RETR and DELE for every mail. Usage: bench_receiverun [count]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

#include "benchmailbox.h"
#include "fakepop3server.h"
#include "receiverun.h"

using namespace qlt::mail;

namespace {

// Keeps the whole log in memory.
class QuietHost final : public ReceiveHost {
public:
    QString portText;
    QString server() const override { return QStringLiteral("127.0.0.1"); }
    QString port() const override { return portText; }
    QString userId() const override { return QStringLiteral("bench"); }
    QString password() const override { return QStringLiteral("bench"); }
    // Deleting is on, so every mail gets a DELE after its LIST and RETR.
    bool deleteFromServer() const override { return true; }
    void appendLog(const QString& text) override { m_log += text; }
    qsizetype logLength() const override { return m_log.size(); }
    void resetLog() override { m_log = protocolLogHeader(); }

private:
    QString m_log = protocolLogHeader();
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // An argument that is not a number converts to a count of 0.
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 5000;

    test::FakePop3Server server;
    // The server's mailbox is scripted with count mails before the run starts.
    bench::ScriptMailbox(server, count);

    QuietHost host;
    host.portText = server.portText();
    // The store only counts messages and totals their bytes.
    bench::CountingStore store;
    Pop3Session session(host);
    ReceiveRun run(host, store, session);

    QElapsedTimer clock;
    clock.start();
    const bool ok = run.run();
    const double seconds = clock.nsecsElapsed() / 1e9;
    std::printf("%s: %d messages, %.1f MB in %.3f s: %.0f messages/s\n", ok ? "ok" : "FAILED",
                run.receivedCount(), store.bytes / 1e6, seconds, run.receivedCount() / seconds);
    // A server error is printed even when the run itself reported success.
    if (!server.error().isEmpty()) std::printf("server: %s\n", qPrintable(server.error()));
    return ok ? 0 : 1;
}
