#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace qlt::mail {

// Bytes received from a POP3 server, cut into status lines and multi-line
// replies. No socket and no event loop, so that it can be fed any bytes in
// any pieces. Bytes map to characters one to one (Latin-1).
class ReplyBuffer final {
public:
    enum class Take { Done, More, TooLong };

    void append(QByteArrayView bytes);
    void clear();
    bool isEmpty() const { return m_head == m_bytes.size(); }
    // What has not been taken yet.
    QString pending() const;

    // The next line, without its CR LF. TooLong when maxBytes arrived and
    // still no line end.
    Take takeLine(QString* line, qsizetype maxBytes);
    // One multi-line reply up to, not including, the LF before its "." line,
    // with stuffed dots removed; the "." line stays in the buffer. TooLong
    // when the reply is longer than maxBytes.
    Take takeMultiLine(QString* data, qsizetype maxBytes);

private:
    void consume(qsizetype bytes);
    QByteArrayView rest() const { return {m_bytes.constData() + m_head, m_bytes.size() - m_head}; }

    // The consumed front is dropped in batches, so that taking lines does not
    // copy the rest every time.
    QByteArray m_bytes;
    qsizetype m_head = 0;
    // How far from m_head each search has looked without a hit, so that a
    // reply arriving in many pieces is scanned once.
    qsizetype m_lineScanned = 0;
    qsizetype m_replyScanned = 0;
};

// "+OK 12 34567" to 12; false when the reply holds no count.
bool ReadMessageCount(const QString& statReply, qint32* count);
// "+OK 3 1200", the reply to "LIST 3", to 1200.
bool ReadMessageSize(const QString& listReply, qint32 index, qint64* size);

}  // namespace qlt::mail
