#include "pop3session.h"

#include <QtNetwork/qtnetworkglobal.h>

#include <QByteArrayView>
#include <QEventLoop>
#include <QTcpSocket>
#if QT_CONFIG(ssl)
#include <QSslSocket>
#endif

#include <utility>

namespace qlt::mail {

namespace {

constexpr QLatin1StringView kCrLf{"\r\n"};

// Lines of a multi-line reply that begin with the terminator's dot were sent
// with one more.
QString unstuffed(QByteArrayView bytes) {
    QString out;
    out.reserve(bytes.size());
    qsizetype from = bytes.startsWith("..") ? 1 : 0;
    for (qsizetype hit = bytes.indexOf("\r\n..", from); hit >= 0;
         hit = bytes.indexOf("\r\n..", from)) {
        out.append(QLatin1StringView(bytes.sliced(from, hit + 2 - from)));
        from = hit + 3;
    }
    out.append(QLatin1StringView(bytes.sliced(from)));
    return out;
}

// Shorter lines, such as the "." a multi-line reply leaves behind, are
// passed over; a bare "+OK" is a complete positive reply all the same.
bool isStatusLine(const QString& line) {
    return line.size() >= 4 || line == QLatin1StringView("+OK");
}

QString timeoutText(int ms) {
    const QString seconds = QString::number(ms / 1000.0);
    return QStringLiteral(
               "サーバから %1 秒間応答がありません。(No response from the server for %1 s.)")
        .arg(seconds);
}

}  // namespace

QString protocolLogHeader() {
    return QStringLiteral("＊＊＊ メール送受信のプロトコルログです ＊＊＊\r\n");
}

SocketFactory defaultSocketFactory() {
    return [](quint16 port) -> std::unique_ptr<QAbstractSocket> {
#if QT_CONFIG(ssl)
        if (port == 995) return std::make_unique<QSslSocket>();
#endif
        return std::make_unique<QTcpSocket>();
    };
}

Pop3Session::Pop3Session(ProtocolLog& log, SocketFactory factory)
    : m_log(log), m_factory(std::move(factory)) {
    m_idle.setSingleShot(true);
    QObject::connect(&m_idle, &QTimer::timeout, &m_idle, [this] {
        m_timedOut = true;
        wake();
    });
}

Pop3Session::~Pop3Session() { dropSocket(); }

QString Pop3Session::RecvBuffer() const {
    return QString::fromLatin1(m_recv.constData() + m_head, m_recv.size() - m_head);
}

void Pop3Session::ClearCommError() {
    m_errKind = kNoFailure;
    m_errNumber = 0;
    m_errDescription.clear();
    m_errText.clear();
}

void Pop3Session::SetCommError(qint16 kind, qint32 number, const QString& description) {
    m_errKind = kind;
    m_errNumber = number;
    m_errDescription = description;
    m_log.appendLog(QStringLiteral("? ") + QString::number(number) + u' ' + description + kCrLf);
    m_errFlag = true;
}

bool Pop3Session::Connect(const QString& server, const QString& port, QString& code) {
    ClearCommError();
    code = QStringLiteral("220");
    const auto state = m_socket ? m_socket->state() : QAbstractSocket::UnconnectedState;
    const bool busy = state == QAbstractSocket::ConnectedState ||
                      state == QAbstractSocket::ConnectingState ||
                      state == QAbstractSocket::HostLookupState;
    if (!busy) {
        bool ok = false;
        const uint number = port.trimmed().toUInt(&ok);
        if (!ok || number == 0 || number > 65535) {
            SetCommError(
                kClientFailure, InvalidPort,
                QStringLiteral("ポート番号が正しくありません：%1 (Invalid port number: %1)")
                    .arg(port));
            return false;
        }
        startConnection(server, quint16(number));
    }
    QString line;
    do {
        if (!GetResponseOneLine(line)) return false;
    } while (!isStatusLine(line));
    code = line.left(3);
    return true;
}

bool Pop3Session::SendCommand(const QString& cmd, QString& code, bool keepLine) {
    if (!cmd.isEmpty()) {
        const QByteArray bytes = cmd.toLatin1();
        if (!m_socket || !m_socket->isOpen()) {
            SetCommError(m_errKind, m_errNumber,
                         QStringLiteral("接続されていないため送信できません。(Not connected.)"));
            return false;
        }
        if (m_socket->write(bytes) != bytes.size()) {
            SetCommError(m_errKind, m_errNumber, m_socket->errorString());
            return false;
        }
        if (cmd.startsWith(QLatin1StringView("PASS ")))
            m_log.appendLog(QStringLiteral("> PASS *********\r\n"));
        else
            m_log.appendLog(QStringLiteral("> ") + cmd);
    }
    QString line;
    do {
        if (!GetResponseOneLine(line)) return false;
    } while (!isStatusLine(line));
    code = line.left(3);
    if (keepLine) m_lastResponse = line;
    return true;
}

bool Pop3Session::GetResponseOneLine(QString& line) {
    qsizetype scanned = 0;  // counted from m_head, which moves when the buffer is reset
    return waitFor([&] {
        const qsizetype end = m_recv.indexOf("\r\n", m_head + std::max<qsizetype>(0, scanned - 1));
        if (end >= 0) {
            line = QString::fromLatin1(m_recv.constData() + m_head, end - m_head);
            consume(end + 2 - m_head);
            m_log.appendLog(QStringLiteral("< ") + line + kCrLf);
            return Poll::Done;
        }
        if (m_recv.size() - m_head > kMaxStatusLineBytes) {
            SetCommError(kClientFailure, LineTooLong,
                         QStringLiteral("サーバの応答行が %1 バイトを超えています。(Status line "
                                        "longer than %1 bytes.)")
                             .arg(kMaxStatusLineBytes));
            return Poll::Failed;
        }
        scanned = m_recv.size() - m_head;
        return Poll::More;
    });
}

bool Pop3Session::RecvData(QString& data) {
    static constexpr QByteArrayView kEnd("\r\n.\r\n");
    qsizetype scanned = 0;  // counted from m_head, which moves when the buffer is reset
    return waitFor([&] {
        const QByteArrayView rest(m_recv.constData() + m_head, m_recv.size() - m_head);
        // An empty reply has no line break before its "." line.
        if (rest.startsWith(".\r\n")) {
            data.clear();
            m_log.appendLog(kCrLf);
            return Poll::Done;
        }
        const qsizetype found =
            rest.indexOf(kEnd, std::max<qsizetype>(0, scanned - (kEnd.size() - 1)));
        const qsizetype length = found >= 0 ? found + 1 : rest.size();
        if (length > kMaxReplyBytes) {
            SetCommError(kClientFailure, ReplyTooLong,
                         QStringLiteral("サーバの複数行応答が %1 バイトを超えています。(Multi-line "
                                        "reply longer than %1 bytes.)")
                             .arg(kMaxReplyBytes));
            return Poll::Failed;
        }
        if (found < 0) {
            scanned = rest.size();
            return Poll::More;
        }
        // Up to and including the CR of the last line; the buffer keeps ".\r\n".
        data = unstuffed(rest.first(length));
        consume(length + 1);
        m_log.appendLog(data + kCrLf);
        return Poll::Done;
    });
}

void Pop3Session::DisConnect() {
    if (!isOpen()) return;
    m_socket->disconnectFromHost();
    m_timedOut = false;
    m_idle.start(m_timeoutMs);
    while (isOpen() && m_errKind == kNoFailure && !m_timedOut) awaitEvent();
    m_idle.stop();
    // Whatever held it up, the connection ends here.
    if (isOpen()) m_socket->abort();
}

void Pop3Session::startConnection(const QString& server, quint16 port) {
    dropSocket();
    // Unread data of an earlier, aborted connection is not the new greeting.
    m_recv.clear();
    m_head = 0;
    m_socket = m_factory(port);
    QAbstractSocket* socket = m_socket.get();
    QObject::connect(socket, &QIODevice::readyRead, &m_receiver, [this] { onReadyRead(); });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, &m_receiver,
                     [this](QAbstractSocket::SocketError error) { onSocketError(error); });
    QObject::connect(socket, &QAbstractSocket::disconnected, &m_receiver, [this] { wake(); });
#if QT_CONFIG(ssl)
    if (auto* tls = qobject_cast<QSslSocket*>(socket)) {
        tls->connectToHostEncrypted(server, port);
        return;
    }
#endif
    socket->connectToHost(server, port);
}

void Pop3Session::dropSocket() {
    if (!m_socket) return;
    m_socket->disconnect(&m_receiver);
    m_socket->abort();
    m_socket.reset();
}

bool Pop3Session::isOpen() const {
    return m_socket && m_socket->state() != QAbstractSocket::UnconnectedState;
}

void Pop3Session::onReadyRead() {
    appendAvailable();
    if (m_idle.isActive()) m_idle.start(m_timeoutMs);
    wake();
}

void Pop3Session::onSocketError(QAbstractSocket::SocketError error) {
    // The server hanging up is not a failure by itself: its last reply may
    // still be in the buffer; a wait that needs more records it.
    if (error != QAbstractSocket::RemoteHostClosedError)
        SetCommError(kSocketFailure, error, m_socket->errorString());
    wake();
}

void Pop3Session::appendAvailable() {
    if (m_head == m_recv.size()) {
        m_recv.resize(0);
        m_head = 0;
    }
    m_recv.append(m_socket->readAll());
}

void Pop3Session::consume(qsizetype bytes) {
    m_head += bytes;
    if (m_head >= 64 * 1024 && m_head * 2 >= m_recv.size()) {
        m_recv.remove(0, m_head);
        m_head = 0;
    }
}

bool Pop3Session::waitFor(const std::function<Poll()>& poll) {
    m_timedOut = false;
    m_idle.start(m_timeoutMs);
    bool done = false;
    while (!m_errFlag) {
        const Poll state = poll();
        if (state != Poll::More) {
            done = state == Poll::Done;
            break;
        }
        if (!isOpen()) {
            if (m_socket && m_socket->bytesAvailable() > 0) {
                appendAvailable();
                continue;
            }
            SetCommError(kSocketFailure, QAbstractSocket::RemoteHostClosedError,
                         QStringLiteral("サーバとの接続が切れています。(The connection to the "
                                        "server is closed.)"));
            break;
        }
        if (m_timedOut) {
            SetCommError(kSocketFailure, QAbstractSocket::SocketTimeoutError,
                         timeoutText(m_timeoutMs));
            break;
        }
        awaitEvent();
    }
    m_idle.stop();
    return done;
}

void Pop3Session::awaitEvent() {
    QEventLoop loop;
    QEventLoop* const outer = std::exchange(m_loop, &loop);
    loop.exec();
    m_loop = outer;
}

void Pop3Session::wake() {
    if (m_loop) m_loop->quit();
}

}  // namespace qlt::mail
