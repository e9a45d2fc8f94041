// Prints how fast received form mail becomes rows:
//  1. in process: decode + classify + extract + store, SQLite files on disk;
//  2. end to end: a whole receive run from a local Dovecot, against a bare
//     USER, PASS, STAT, then LIST + RETR per message over the same server in
//     the same run (nothing parsed or stored: the protocol limit);
// each into the SQLite files and into PostgreSQL on this machine (a cluster
// of its own that syncs its commits, as an office server would), without and
// with keeping the received mails, to show what keeping them costs.
// Usage: bench_intake [in-process count] [end-to-end count]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <cstdio>
#include <ctime>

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

// Counts resident pages from the second field of /proc/self/statm, at 4096 bytes per page. It
// returns 0 when the file can't be read.
double RssMiB() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.value(1).toDouble() * 4096.0 / (1024 * 1024);
}

// The user and password match the account that EndToEnd adds to the Dovecot server. The log is
// only measured, never kept, so log text does not add to the RSS figures.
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
    // The count restarts at the header's length, as for a log that begins with the header.
    void resetLog() override { length = protocolLogHeader().size(); }
    qsizetype length = 0;
    bool del = false;
};

QString Kept(bool keep) { return keep ? QStringLiteral("mails kept") : QStringLiteral("not kept"); }

// Kept mails are measured as the mail database plus its WAL file. A file that does not exist
// counts as 0 bytes.
qint64 KeptBytes(const IntakeFixture& fx) {
    return QFileInfo(fx.dir.filePath(QStringLiteral("DB/QLTMAIL.mdb"))).size() +
           QFileInfo(fx.dir.filePath(QStringLiteral("DB/QLTMAIL.mdb-wal"))).size();
}

// The PostgreSQL cluster is started on the first call only; later calls reuse the result. A failed
// start prints its error once, then returns null every time, and the PostgreSQL runs are skipped.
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

void InProcess(int count, bool keep, const QString& backend) {
    if (backend == QLatin1String("postgresql") && !Server()) return;
    IntakeFixture fx;
    if (!fx.setUp(backend, Server())) {
        std::printf("in-process: set-up failed\n");
        return;
    }
    // A pool of distinct mails; each stored message gets its own Message-ID.
    QStringList pool;
    // The 1000 distinct mails are built before the timer starts.
    for (int i = 0; i < 1000; ++i) pool << Received(MakeFormMail(SampleEnquiry(i)));

    MailStore store(fx.control, fx.data, db::StarterTableName());
    store.setKeepMails(keep);
    bool found = false;
    Error e;
    store.loadMailTypes(&found, &e);
    QString error;
    // Every message is stored inside one transaction, which is committed after the loop within the
    // timed span.
    store.beginTransaction(&error);
    std::printf("in-process, %s, %s: %d form mails (%lld bytes each), rules for 8 columns\n",
                qPrintable(backend), qPrintable(Kept(keep)), count, qint64(pool[0].size()));
    QElapsedTimer t;
    t.start();
    const std::clock_t cpu = std::clock();
    for (int i = 0; i < count; ++i) {
        // Each mail is copied from the pool, and its "<index.enquiry" marker is renumbered with
        // the running count so every stored copy gets its own Message-ID. For example, i = 1500
        // takes pool[500] and turns "<500.enquiry" into "<1500.enquiry". Any outcome other than
        // Stored ends the run.
        QString m = pool[i % pool.size()];
        m.replace(QStringLiteral("<%1.enquiry").arg(i % pool.size()),
                  QStringLiteral("<%1.enquiry").arg(i));
        MessageStore::Outcome out;
        if (!store.storeMessage(m, &out, &error) || out != MessageStore::Outcome::Stored) {
            std::printf("in-process: failed at %d: %s\n", i, qPrintable(error));
            return;
        }
        // Prints progress four times; count >= 4 keeps count / 4 above zero. For example, count
        // 20000 prints at 5000, 10000, 15000 and 20000.
        if (count >= 4 && (i + 1) % (count / 4) == 0)
            std::printf("  %6d stored  %8.0f messages/s  RSS %.1f MiB\n", i + 1,
                        (i + 1) * 1000.0 / t.elapsed(), RssMiB());
    }
    store.commitTransaction(&error);
    // std::clock gives the process's CPU time, printed next to the wall time, so time spent
    // waiting shows as the gap between them.
    std::printf(
        "in-process (%s): %.0f messages/s (including the commit to disk), CPU %.2f s "
        "of %.2f s, kept mail file %.1f MiB\n",
        qPrintable(Kept(keep)), count * 1000.0 / t.elapsed(),
        double(std::clock() - cpu) / CLOCKS_PER_SEC, t.elapsed() / 1000.0,
        KeptBytes(fx) / (1024.0 * 1024.0));
}

// Seconds for the bare dialogue; negative when it failed.
double BareLoop(quint16 port, int count) {
    QElapsedTimer t;
    t.start();
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!s.waitForConnected(5000)) return -1;
    QByteArray in;
    // Reads until the buffer ends with tail; drops what was read.
    const auto until = [&](const QByteArray& tail) {
        // Waits up to 10 s for each chunk of data. The client sends one command at a time, so
        // clearing the buffer after a reply leaves nothing from the next one.
        while (!in.endsWith(tail))
            if (!s.waitForReadyRead(10000))
                return false;
            else
                in += s.readAll();
        in.clear();
        return true;
    };
    // The server's greeting line.
    if (!until("\r\n")) return -1;
    for (const char* c : {"USER shop\r\n", "PASS secret\r\n", "STAT\r\n"}) {
        s.write(c);
        if (!until("\r\n")) return -1;
    }
    for (int i = 1; i <= count; ++i) {
        s.write("LIST " + QByteArray::number(i) + "\r\n");
        if (!until("\r\n")) return -1;
        s.write("RETR " + QByteArray::number(i) + "\r\n");
        // A RETR reply runs until CR LF . CR LF, while LIST answers in one line. Replies are only
        // waited for, not checked.
        if (!until("\r\n.\r\n")) return -1;
    }
    s.write("QUIT\r\n");
    // The reply to QUIT is waited for, but a timeout is ignored.
    until("\r\n");
    return t.elapsed() / 1000.0;
}

void EndToEnd(int count, bool del, bool keep, const QString& backend) {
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
    store.setKeepMails(keep);
    bool found = false;
    Error e;
    store.loadMailTypes(&found, &e);
    // The first pass also builds the server's own index of the mailbox.
    BareLoop(server.port(), count);
    // The second pass is the one timed, after the first pass has built the index, so it compares
    // fairly with the run.
    const double bare = BareLoop(server.port(), count);
    Pop3Session session(host);
    ReceiveRun run(host, store, session);
    // RSS is sampled right before and right after the run.
    const double before = RssMiB();
    QElapsedTimer t;
    t.start();
    const bool ok = run.run();
    const qint64 ms = t.elapsed();
    const double after = RssMiB();
    std::printf(
        "end-to-end (%s, %s, %s): %d mails, run %s, %d stored, %.0f messages/s (%.2f s), RSS %.1f "
        "-> %.1f MiB, left on server %d\n",
        qPrintable(backend), del ? "delete on" : "delete off", qPrintable(Kept(keep)), count,
        ok ? "ok" : "FAILED", int(fx.rows().size()), count * 1000.0 / ms, ms / 1000.0, before,
        after, server.messageCount(QStringLiteral("shop")));
    std::printf("  run %.3f s; bare LIST + RETR loop, same server %.3f s (run %.2fx)\n",
                ms / 1000.0, bare, bare > 0 ? ms / 1000.0 / bare : 0.0);
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, and 0 skips that part.
    const int inProcess = argc > 1 ? atoi(argv[1]) : 20000;
    const int endToEnd = argc > 2 ? atoi(argv[2]) : 10000;
    const QStringList backends{QStringLiteral("sqlite"), QStringLiteral("postgresql")};
    for (const QString& backend : backends)
        for (bool keep : {false, true})
            if (inProcess > 0) InProcess(inProcess, keep, backend);
    // Each call builds a fresh server holding count mails. The runs with delete on therefore do
    // not depend on what the earlier runs left behind.
    for (const QString& backend : backends) {
        if (endToEnd <= 0) break;
        for (bool keep : {false, true}) EndToEnd(endToEnd, false, keep, backend);
        for (bool keep : {false, true}) EndToEnd(endToEnd, true, keep, backend);
    }
    return 0;
}
