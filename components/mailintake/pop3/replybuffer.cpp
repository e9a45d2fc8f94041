/*
 * Splits the bytes a POP3 server sends into single lines and dot-terminated multi-line replies.
 * All the bytes sit in one growing QByteArray, and m_head marks where the untaken bytes start. The
 * two scan offsets let a search resume where the last fruitless one stopped. Every successful take
 * goes through consume, which resets both offsets and compacts the array in batches.
 * ReadMessageCount and ReadMessageSize read numbers out of STAT and LIST status lines at fixed
 * positions.
 */
#include "replybuffer.h"

#include <algorithm>

namespace qlt::mail {

namespace {

// Lines of a multi-line reply that begin with the terminator's dot were sent
// with one more.
QString unstuffed(QByteArrayView bytes) {
    QString out;
    out.reserve(bytes.size());
    // A leading ".." has no CR LF before it. Each later hit copies up to and including its CR LF
    // and skips one dot, so "a\r\n..b" gives "a\r\n.b".
    qsizetype from = bytes.startsWith("..") ? 1 : 0;
    for (qsizetype hit = bytes.indexOf("\r\n..", from); hit >= 0;
         hit = bytes.indexOf("\r\n..", from)) {
        out.append(QLatin1StringView(bytes.sliced(from, hit + 2 - from)));
        from = hit + 3;
    }
    out.append(QLatin1StringView(bytes.sliced(from)));
    return out;
}

}  // namespace

void ReplyBuffer::append(QByteArrayView bytes) {
    // Everything has been taken, so dropping it here also resets the scan offsets.
    if (m_head == m_bytes.size()) clear();
    m_bytes.append(bytes);
}

void ReplyBuffer::clear() {
    m_bytes.resize(0);
    m_head = 0;
    m_lineScanned = 0;
    m_replyScanned = 0;
}

QString ReplyBuffer::pending() const { return QString::fromLatin1(rest()); }

ReplyBuffer::Take ReplyBuffer::takeLine(QString* line, qsizetype maxBytes) {
    const QByteArrayView bytes = rest();
    // Backs up one byte so that a CR left at the end of the last scan meets an LF that arrives
    // now.
    const qsizetype end = bytes.indexOf("\r\n", std::max<qsizetype>(0, m_lineScanned - 1));
    if (end < 0) {
        m_lineScanned = bytes.size();
        return bytes.size() > maxBytes ? Take::TooLong : Take::More;
    }
    *line = QString::fromLatin1(bytes.first(end));
    consume(end + 2);
    return Take::Done;
}

ReplyBuffer::Take ReplyBuffer::takeMultiLine(QString* data, qsizetype maxBytes) {
    static constexpr QByteArrayView kEnd("\r\n.\r\n");
    const QByteArrayView bytes = rest();
    // An empty reply has no line break before its "." line.
    if (bytes.startsWith(".\r\n")) {
        data->clear();
        return Take::Done;
    }
    const qsizetype found =
        bytes.indexOf(kEnd, std::max<qsizetype>(0, m_replyScanned - (kEnd.size() - 1)));
    const qsizetype length = found >= 0 ? found + 1 : bytes.size();
    if (length > maxBytes) return Take::TooLong;
    if (found < 0) {
        m_replyScanned = bytes.size();
        return Take::More;
    }
    // Up to and including the CR of the last line; the buffer keeps ".\r\n".
    *data = unstuffed(bytes.first(length));
    // For "A\r\nB\r\n.\r\n", found is 4 and length is 5, so consuming 6 bytes leaves ".\r\n".
    consume(length + 1);
    return Take::Done;
}

void ReplyBuffer::consume(qsizetype bytes) {
    m_head += bytes;
    m_lineScanned = 0;
    m_replyScanned = 0;
    if (m_head >= 64 * 1024 && m_head * 2 >= m_bytes.size()) {
        m_bytes.remove(0, m_head);
        m_head = 0;
    }
}

bool ReadMessageCount(const QString& statReply, qint32* count) {
    const qsizetype blank = statReply.indexOf(u' ', 5);
    if (blank < 0) return false;
    bool ok = false;
    *count = statReply.mid(4, blank - 4).toInt(&ok);
    return ok && *count >= 0;
}

bool ReadMessageSize(const QString& listReply, qint32 index, qint64* size) {
    const qsizetype prefix = 4 + QString::number(index).size() + 1;
    bool ok = false;
    *size = listReply.mid(prefix).trimmed().toLongLong(&ok);
    return ok && *size >= 0;
}

}  // namespace qlt::mail
