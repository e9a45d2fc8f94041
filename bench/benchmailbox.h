#pragma once
// What the receive-run benchmarks share: a store that only counts, and the
// scripted server's mailbox of small form mails, deleted one by one.
#include <QByteArray>
#include <QString>

#include "fakepop3server.h"
#include "receiverun.h"

namespace qlt::mail::bench {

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

// The whole dialogue for user and password "bench": count mails, then QUIT.
inline void ScriptMailbox(test::FakePop3Server& server, int count) {
    QByteArray body;
    for (int line = 0; line < 30; ++line)
        body += "Name: Yamada Taro  Tel: 03-1234-5678  Age: 42\r\n";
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
}

}  // namespace qlt::mail::bench
