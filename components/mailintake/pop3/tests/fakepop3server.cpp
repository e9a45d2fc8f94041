/*
 * Runs a scripted POP3 peer on a loopback port. The builder methods queue Send, Expect and HangUp
 * steps, and advance walks through them whenever a client connects, a line arrives or a pause
 * timer fires. onReadyRead splits incoming bytes into CR LF lines and queues them for the Expect
 * steps; advance stops at any Expect step that has no line yet. A Send step with cuts writes one
 * piece per call and pauses between pieces, with m_sent and m_paused holding its place. fail keeps
 * only the first error.
 */
#include "fakepop3server.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace qlt::mail::test {

namespace {
// Long enough for the client to take each piece in a separate read.
constexpr int kPauseMs = 3;
}  // namespace

FakePop3Server::FakePop3Server() : m_server(new QTcpServer(this)) {
    m_server->listen(QHostAddress::LocalHost, 0);
    connect(m_server, &QTcpServer::newConnection, this, &FakePop3Server::onConnection);
}

FakePop3Server::~FakePop3Server() = default;

quint16 FakePop3Server::port() const { return m_server->serverPort(); }

quint16 FakePop3Server::closedPort() {
    QTcpServer probe;
    // Port 0 lets the system pick a free port, and closing the probe leaves that port unbound.
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

FakePop3Server& FakePop3Server::send(const QByteArray& bytes, const QList<qsizetype>& cuts) {
    m_steps.push_back({Step::Send, bytes, cuts, kPauseMs});
    return *this;
}

FakePop3Server& FakePop3Server::drip(const QByteArray& bytes, qsizetype pieceBytes, int pauseMs) {
    QList<qsizetype> cuts;
    // With pieceBytes 3 over 8 bytes, the cuts are 3 and 6.
    for (qsizetype i = pieceBytes; i < bytes.size(); i += pieceBytes) cuts.append(i);
    m_steps.push_back({Step::Send, bytes, cuts, pauseMs});
    return *this;
}

FakePop3Server& FakePop3Server::sendBytewise(const QByteArray& bytes) {
    QList<qsizetype> cuts;
    for (qsizetype i = 1; i < bytes.size(); ++i) cuts.append(i);
    return send(bytes, cuts);
}

FakePop3Server& FakePop3Server::expect(const QByteArray& line) {
    m_steps.push_back({Step::Expect, line, {}, 0});
    return *this;
}

FakePop3Server& FakePop3Server::hangUp() {
    m_steps.push_back({Step::HangUp, {}, {}, 0});
    return *this;
}

void FakePop3Server::onConnection() {
    QTcpSocket* socket = m_server->nextPendingConnection();
    // A script serves one client only; a second connection is recorded as an error and dropped.
    if (m_client) {
        fail(QStringLiteral("a second connection"));
        socket->abort();
        return;
    }
    m_client = socket;
    // Asks the socket to send small writes without waiting to merge them, so the pieces stay apart
    // on the wire.
    m_client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(m_client, &QTcpSocket::readyRead, this, &FakePop3Server::onReadyRead);
    advance();
}

void FakePop3Server::onReadyRead() {
    m_in.append(m_client->readAll());
    qsizetype from = 0;
    for (qsizetype end = m_in.indexOf("\r\n"); end >= 0; end = m_in.indexOf("\r\n", from)) {
        const QByteArray line = m_in.mid(from, end - from);
        m_received.append(line);
        if (m_journal) m_journal->append(QStringLiteral("C: ") + QString::fromLatin1(line));
        m_lines.push_back(line);
        from = end + 2;
    }
    // A partial line without CR LF stays in m_in for the next read.
    m_in.remove(0, from);
    advance();
}

void FakePop3Server::advance() {
    while (m_client && !m_paused && m_step < m_steps.size()) {
        Step& step = m_steps[m_step];
        switch (step.kind) {
            case Step::Send: {
                qsizetype end = step.bytes.size();
                // Picks the smallest cut past what has been sent, so cuts may be unsorted,
                // repeated or out of range. For 11 bytes with cuts {7, 3}, the writes are 0-3, 3-7
                // and 7-11.
                for (qsizetype cut : step.cuts) {
                    if (cut > m_sent && cut < end) end = cut;
                }
                m_client->write(step.bytes.mid(m_sent, end - m_sent));
                m_client->flush();
                if (end < step.bytes.size()) {
                    m_sent = end;
                    // Stops calls driven by readyRead from writing the next piece before the timer
                    // fires.
                    m_paused = true;
                    QTimer::singleShot(step.pauseMs, this, [this] {
                        m_paused = false;
                        advance();
                    });
                    return;
                }
                m_sent = 0;
                ++m_step;
                break;
            }
            case Step::Expect: {
                if (m_lines.empty()) return;
                const QByteArray line = m_lines.front();
                m_lines.pop_front();
                if (line != step.bytes) {
                    fail(QStringLiteral("expected \"%1\", got \"%2\"")
                             .arg(QString::fromLatin1(step.bytes), QString::fromLatin1(line)));
                    m_client->abort();
                    // A null client stops this loop and every later advance.
                    m_client = nullptr;
                    return;
                }
                ++m_step;
                break;
            }
            case Step::HangUp:
                ++m_step;
                m_client->disconnectFromHost();
                return;
        }
    }
    // Lines left over once every step is done are reported, but the connection stays open.
    if (m_client && finished() && !m_lines.empty()) {
        fail(QStringLiteral("unexpected \"%1\" after the script")
                 .arg(QString::fromLatin1(m_lines.front())));
        m_lines.clear();
    }
}

void FakePop3Server::fail(const QString& what) {
    // Only the first departure from the script is kept.
    if (m_error.isEmpty()) m_error = what;
}

}  // namespace qlt::mail::test
