#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>
#include <deque>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace qlt::mail::test {

// A POP3 server on 127.0.0.1 that plays a script against its first client:
// it sends canned bytes, checks each client line against the one expected,
// and may hang up. After the last step it stays silent with the connection
// open. A client line that departs from the script is recorded and ends
// the connection, so the client fails at once instead of waiting.
class FakePop3Server final : public QObject {
public:
    FakePop3Server();
    ~FakePop3Server() override;

    quint16 port() const;
    QString portText() const { return QString::number(port()); }
    // A port on which nothing listens.
    static quint16 closedPort();

    // Sends bytes; each cut position starts a separate write after a pause,
    // so the client sees the reply in pieces.
    FakePop3Server& send(const QByteArray& bytes, const QList<qsizetype>& cuts = {});
    FakePop3Server& sendBytewise(const QByteArray& bytes);
    // Sends bytes one piece of pieceBytes every pauseMs: a server that is
    // slow, or that means to hold the client.
    FakePop3Server& drip(const QByteArray& bytes, qsizetype pieceBytes, int pauseMs);
    // A client line, without its CR LF.
    FakePop3Server& expect(const QByteArray& line);
    FakePop3Server& hangUp();

    // Every client line, in order of arrival; the journal, when set, also
    // gets each as "C: " + line.
    const QList<QByteArray>& received() const { return m_received; }
    void setJournal(QStringList* journal) { m_journal = journal; }
    // The first departure from the script, empty when none.
    QString error() const { return m_error; }
    bool finished() const { return m_step == m_steps.size(); }

private:
    struct Step {
        enum Kind { Send, Expect, HangUp } kind;
        QByteArray bytes;
        QList<qsizetype> cuts;
        int pauseMs;
    };

    void onConnection();
    void onReadyRead();
    void advance();
    void fail(const QString& what);

    QTcpServer* m_server;
    QTcpSocket* m_client = nullptr;
    std::vector<Step> m_steps;
    size_t m_step = 0;
    qsizetype m_sent = 0;  // bytes of the current Send step already written
    bool m_paused = false;
    QByteArray m_in;
    std::deque<QByteArray> m_lines;  // client lines not yet checked
    QList<QByteArray> m_received;
    QStringList* m_journal = nullptr;
    QString m_error;
};

}  // namespace qlt::mail::test
