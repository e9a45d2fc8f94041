// Prints how fast received form mail becomes rows:
//  1. in process: decode + classify + extract + store, SQLite files on disk;
//  2. end to end: a whole receive run from a local Dovecot;
// each into the SQLite files and into PostgreSQL on this machine (a cluster
// of its own that syncs its commits, as an office server would).
// Usage: bench_intake [in-process count] [end-to-end count]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>

#include "dovecotserver.h"
#include "formmail.h"
#include "intakefixture.h"
#include "mailstore.h"
#include "pop3session.h"
#include "receiverun.h"

using namespace qlt;
using namespace qlt::mail;
using namespace qlt::testing;

namespace {

double RssMiB() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.value(1).toDouble() * 4096.0 / (1024 * 1024);
}

class QuietHost final : public ReceiveHost {
public:
    QString portText;
    QString server() const override { return QStringLiteral("127.0.0.1"); }
    QString port() const override { return portText; }
    QString userId() const override { return QStringLiteral("shop"); }
    QString password() const override { return QStringLiteral("secret"); }
    bool deleteFromServer() const override { return del; }
    void appendLog(const QString& text) override { length += text.size(); }
    qsizetype logLength() const override { return length; }
    void resetLog() override { length = protocolLogHeader().size(); }
    qsizetype length = 0;
    bool del = false;
};

PostgresServer* Server() {
    static PostgresServer server;
    static bool started = [] {
        QString error;
        if (server.start(&error, true)) return true;
        std::printf("postgresql: %s\n", qPrintable(error));
        return false;
    }();
    return started ? &server : nullptr;
}

void InProcess(int count, const QString& backend) {
    if (backend == QLatin1String("postgresql") && !Server()) return;
    IntakeFixture fx;
    if (!fx.setUp(backend, Server())) {
        std::printf("in-process: set-up failed\n");
        return;
    }
    // A pool of distinct mails; each stored message gets its own Message-ID.
    QStringList pool;
    for (int i = 0; i < 1000; ++i) pool << Received(MakeFormMail(SampleEnquiry(i)));

    MailStore store(fx.control, fx.data, db::StarterTableName());
    bool found = false;
    Error e;
    store.loadMailTypes(&found, &e);
    QString error;
    store.beginTransaction(&error);
    std::printf("in-process, %s: %d form mails (%lld bytes each), rules for 8 columns\n",
                qPrintable(backend), count, qint64(pool[0].size()));
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < count; ++i) {
        QString m = pool[i % pool.size()];
        m.replace(QStringLiteral("<%1.enquiry").arg(i % pool.size()),
                  QStringLiteral("<%1.enquiry").arg(i));
        MessageStore::Outcome out;
        if (!store.storeMessage(m, &out, &error) || out != MessageStore::Outcome::Stored) {
            std::printf("in-process: failed at %d: %s\n", i, qPrintable(error));
            return;
        }
        if (count >= 4 && (i + 1) % (count / 4) == 0)
            std::printf("  %6d stored  %8.0f messages/s  RSS %.1f MiB\n", i + 1,
                        (i + 1) * 1000.0 / t.elapsed(), RssMiB());
    }
    store.commitTransaction(&error);
    std::printf("in-process: %.0f messages/s (including the commit to disk)\n",
                count * 1000.0 / t.elapsed());
}

void EndToEnd(int count, bool del, const QString& backend) {
    if (!DovecotServer::available()) {
        std::printf("end-to-end: dovecot is not installed\n");
        return;
    }
    if (backend == QLatin1String("postgresql") && !Server()) return;
    IntakeFixture fx;
    fx.setUp(backend, Server());
    DovecotServer server;
    server.addUser(QStringLiteral("shop"), QStringLiteral("secret"));
    for (int i = 0; i < count; ++i)
        server.deliver(QStringLiteral("shop"), MakeFormMail(SampleEnquiry(i)));
    QString error;
    if (!server.start(&error)) {
        std::printf("end-to-end: %s\n", qPrintable(error));
        return;
    }
    QuietHost host;
    host.portText = QString::number(server.port());
    host.del = del;
    host.resetLog();
    MailStore store(fx.control, fx.data, db::StarterTableName());
    bool found = false;
    Error e;
    store.loadMailTypes(&found, &e);
    Pop3Session session(host);
    ReceiveRun run(host, store, session);
    const double before = RssMiB();
    QElapsedTimer t;
    t.start();
    const bool ok = run.run();
    const qint64 ms = t.elapsed();
    const double after = RssMiB();
    std::printf(
        "end-to-end (%s, %s): %d mails, run %s, %d stored, %.0f messages/s, RSS %.1f -> %.1f MiB, "
        "left on server %d\n",
        qPrintable(backend), del ? "delete on" : "delete off", count, ok ? "ok" : "FAILED",
        int(fx.rows().size()), count * 1000.0 / ms, before, after,
        server.messageCount(QStringLiteral("shop")));
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int inProcess = argc > 1 ? atoi(argv[1]) : 20000;
    const int endToEnd = argc > 2 ? atoi(argv[2]) : 10000;
    const QStringList backends{QStringLiteral("sqlite"), QStringLiteral("postgresql")};
    for (const QString& backend : backends)
        if (inProcess > 0) InProcess(inProcess, backend);
    for (const QString& backend : backends) {
        if (endToEnd <= 0) break;
        EndToEnd(endToEnd, false, backend);
        EndToEnd(endToEnd, true, backend);
    }
    return 0;
}
