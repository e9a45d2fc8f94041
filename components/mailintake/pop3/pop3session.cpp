/*
 * Runs a POP3 conversation synchronously over a Qt socket: a command is written, then waitFor
 * spins nested event loops until the ReplyBuffer yields a line or multi-line reply. Socket signals
 * feed bytes into the buffer and wake the loop; an idle timer, a deadline alarm and a 100 ms tick
 * wake it too, so a wait can also end on silence, an overall deadline, a user stop or a closed
 * connection. connectToServer comes first; it picks plain, implicit TLS or STLS and reads the
 * greeting. Failures keep a kind, number and text, go to the protocol log and set m_errFlag.
 */
#include "pop3session.h"

#include <QtNetwork/qtnetworkglobal.h>

#include <QEventLoop>
#include <QFile>
#include <QTcpSocket>
#if QT_CONFIG(ssl)
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#endif

#include <algorithm>
#include <chrono>
#include <utility>

namespace qlt::mail {

namespace {

constexpr QLatin1StringView kCrLf{"\r\n"};

// Shorter lines, such as the "." a multi-line reply leaves behind, are
// passed over; a bare "+OK" is a complete positive reply all the same.
bool isStatusLine(const QString& line) {
    // E.g. "-ERR" and "+OK " pass on length, "+OK" passes on the second test, and "." or an empty
    // line is skipped by readStatusLine.
    return line.size() >= 4 || line == QLatin1StringView("+OK");
}

QString timeoutText(int ms) {
    // 30000 ms gives "30", 2500 ms gives "2.5".
    const QString seconds = QString::number(ms / 1000.0);
    return QStringLiteral(
               "サーバから %1 秒間応答がありません。(No response from the server for %1 s.)")
        .arg(seconds);
}

QString deadlineText(qint64 ms) {
    const QString seconds = QString::number(double(ms) / 1000.0);
    return QStringLiteral(
               "サーバの応答が %1 秒以内に終わりませんでした。(The server's reply did "
               "not end within %1 s.)")
        .arg(seconds);
}

// Text after the final CR LF of a command that would reach the server as
// a line of its own.
bool isSafeCommand(QStringView cmd) {
    QStringView body = cmd;
    // Only one final CR LF is allowed: "USER a\r\n" passes, while "USER a\r\nDELE 1\r\n" fails on
    // the inner pair, as does a bare LF or NUL anywhere.
    if (body.endsWith(u"\r\n")) body.chop(2);
    for (QChar c : body) {
        if (c == u'\r' || c == u'\n' || c == QChar(0)) return false;
    }
    return true;
}

#if QT_CONFIG(ssl)
// Related causes, such as the several missing-issuer errors, share one text; anything unlisted
// falls back to Qt's own error string.
QString certificateProblem(const QSslError& error, const QString& host) {
    switch (error.error()) {
        case QSslError::CertificateExpired:
            return QStringLiteral(
                "サーバの証明書は有効期限が切れています。(The server's certificate has expired.)");
        case QSslError::CertificateNotYetValid:
            return QStringLiteral(
                "サーバの証明書はまだ有効になっていません。(The server's certificate is not yet "
                "valid.)");
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
            return QStringLiteral(
                "サーバの証明書は自己署名で、信頼されていません。(The server's certificate is "
                "self-signed and not trusted.)");
        case QSslError::HostNameMismatch:
            return QStringLiteral(
                       "サーバの証明書はホスト名 %1 のものではありません。(The server's "
                       "certificate does not match the host name %1.)")
                .arg(host);
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::CertificateUntrusted:
        case QSslError::InvalidCaCertificate:
            return QStringLiteral(
                "サーバの証明書の発行元(認証局)が信頼されていません。(The server's certificate "
                "is from an unknown authority.)");
        default:
            return QStringLiteral(
                       "サーバの証明書を検証できません：%1 (Certificate verification "
                       "failed: %1)")
                .arg(error.errorString());
    }
}
#endif

// Period of m_tick, which wakes the wait loop while the socket is quiet so the stop flag and the
// silence count are rechecked.
constexpr int kTickMs = 100;

QString tlsUnavailableText() {
    return QStringLiteral("この環境では TLS を使えません。(TLS is not available.)");
}

}  // namespace

Security DefaultSecurity(quint16 port) {
    // Only 995 defaults to implicit TLS; STLS is used only when m_security asks for it.
    return port == 995 ? Security::ImplicitTls : Security::None;
}

QString protocolLogHeader() {
    return QStringLiteral("＊＊＊ メール送受信のプロトコルログです ＊＊＊\r\n");
}

// startConnection treats a QSslSocket from a factory as implicit TLS unless m_security was set, so
// here port 995 alone gets TLS.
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
    // The idle timer marks a time-out before waking; the deadline alarm only wakes, leaving
    // waitFor to test m_deadline. Each timer is its own connection context, so its handler goes
    // away with it.
    m_idle.setSingleShot(true);
    QObject::connect(&m_idle, &QTimer::timeout, &m_idle, [this] {
        m_timedOut = true;
        wake();
    });
    m_deadlineAlarm.setSingleShot(true);
    QObject::connect(&m_deadlineAlarm, &QTimer::timeout, &m_deadlineAlarm, [this] { wake(); });
    m_tick.setInterval(kTickMs);
    QObject::connect(&m_tick, &QTimer::timeout, &m_tick, [this] { wake(); });
}

Pop3Session::~Pop3Session() { dropSocket(); }

QString Pop3Session::pendingText() const { return m_buffer.pending(); }

void Pop3Session::clearFailure() {
    m_errKind = kNoFailure;
    m_errNumber = 0;
    m_errDescription.clear();
}

void Pop3Session::recordFailure(qint16 kind, qint32 number, const QString& description) {
    m_errKind = kind;
    m_errNumber = number;
    m_errDescription = description;
    m_log.appendLog(QStringLiteral("? ") + QString::number(number) + u' ' + description + kCrLf);
    m_errFlag = true;
}

// Opens a connection unless one is up or in progress, then reads the greeting; code gets its first
// three characters, e.g. "+OK" or "-ER".
bool Pop3Session::connectToServer(const QString& server, const QString& port, QString& code) {
    clearFailure();
    m_securityFailed = false;
    // Preset before anything can fail, so an early return leaves "220" in code.
    code = QStringLiteral("220");
    const auto state = m_socket ? m_socket->state() : QAbstractSocket::UnconnectedState;
    const bool busy = state == QAbstractSocket::ConnectedState ||
                      state == QAbstractSocket::ConnectingState ||
                      state == QAbstractSocket::HostLookupState;
    if (!busy) {
        bool ok = false;
        const uint number = port.trimmed().toUInt(&ok);
        // Rejects text such as "abc", "0" or "70000"; surrounding spaces are allowed.
        if (!ok || number == 0 || number > 65535) {
            recordFailure(
                kClientFailure, InvalidPort,
                QStringLiteral("ポート番号が正しくありません：%1 (Invalid port number: %1)")
                    .arg(port));
            return false;
        }
        if (!startConnection(server, quint16(number))) return false;
    }
    startDeadline(m_timeoutMs);
    QString line;
    if (!readStatusLine(line)) return false;
    code = line.left(3);
    // STLS is only tried after a positive greeting; a negative one leaves m_startTlsPending set
    // and returns true with that code.
    if (m_startTlsPending && code == QLatin1StringView("+OK")) {
        m_startTlsPending = false;
        if (!startTls()) return false;
    }
    return true;
}

bool Pop3Session::capabilities(QStringList* lines) {
    lines->clear();
    QString code;
    // A non-positive reply, as from a server without CAPA, is not a failure: the list stays empty.
    if (!sendCommand(QStringLiteral("CAPA\r\n"), code)) return false;
    if (code != QLatin1StringView("+OK")) return true;
    QString list, end;
    // The list comes from readMultiLine; readLine then takes the line left behind after it.
    if (!readMultiLine(list) || !readLine(end)) return false;
    for (const QString& capability : list.split(QStringLiteral("\r\n")))
        if (!capability.trimmed().isEmpty()) lines->append(capability.trimmed());
    return true;
}

// Appends CR LF itself and logs shown instead of line, so credentials stay out of the log. It
// returns the first non-empty raw line rather than a status line, since a continuation may be a
// bare "+".
bool Pop3Session::sendSaslLine(const QString& line, const QString& shown, QString* reply) {
    if (!isSafeCommand(line)) {
        recordFailure(kClientFailure, UnsafeCommand,
                      QStringLiteral("改行または NUL 文字を含むコマンドは送信しません。(A command "
                                     "holding a line break or NUL is not sent.)"));
        return false;
    }
    const QByteArray bytes = (line + kCrLf).toLatin1();
    if (!m_socket || !m_socket->isOpen()) {
        // Keeps the kind and number already stored and only replaces the text.
        recordFailure(m_errKind, m_errNumber,
                      QStringLiteral("接続されていないため送信できません。(Not connected.)"));
        return false;
    }
    if (m_socket->write(bytes) != bytes.size()) {
        recordFailure(m_errKind, m_errNumber, m_socket->errorString());
        return false;
    }
    m_log.appendLog(QStringLiteral("> ") + shown + kCrLf);
    startDeadline(m_timeoutMs);
    // A continuation may be a bare "+", shorter than any status line.
    do {
        if (!readLine(*reply)) return false;
    } while (reply->isEmpty());
    return true;
}

bool Pop3Session::startTls() {
#if QT_CONFIG(ssl)
    // Non-null here: m_startTlsPending is only set for a QSslSocket in startConnection.
    auto* tls = qobject_cast<QSslSocket*>(m_socket.get());
    QString code;
    QStringList list;
    if (!capabilities(&list)) return false;
    bool offered = false;
    for (const QString& capability : list)
        offered |= capability.section(u' ', 0, 0)
                       .compare(QLatin1StringView("STLS"), Qt::CaseInsensitive) == 0;
    if (!offered) {
        securityFailure(kClientFailure, StlsNotOffered,
                        QStringLiteral("サーバが STARTTLS (STLS) に対応していません。(The server "
                                       "does not offer STLS.)"));
        return false;
    }
    if (!sendCommand(QStringLiteral("STLS\r\n"), code)) return false;
    if (code != QLatin1StringView("+OK")) {
        securityFailure(kClientFailure, StlsRefused,
                        QStringLiteral("サーバが STLS を拒否しました。(The server refused STLS.)"));
        return false;
    }
    // Whatever came before the handshake was not protected by it: it would
    // pass for the server's first encrypted words.
    appendAvailable();
    if (!m_buffer.isEmpty()) {
        securityFailure(kClientFailure, DataBeforeTls,
                        QStringLiteral("STLS の応答の後に暗号化されていないデータが届きました。"
                                       "(Unencrypted data followed the reply to STLS.)"));
        return false;
    }
    // Cleared so only this handshake's problems explain a failure.
    m_certificateProblems.clear();
    tls->startClientEncryption();
    startDeadline(m_timeoutMs);
    // A failed handshake arrives through onSocketError, whose recorded failure ends this wait with
    // false.
    return waitFor([tls] { return tls->isEncrypted() ? Poll::Done : Poll::More; });
#else
    securityFailure(kClientFailure, TlsUnavailable, tlsUnavailableText());
    return false;
#endif
}

void Pop3Session::securityFailure(qint16 kind, qint32 number, const QString& description) {
    // Marks the failure as coming from TLS setup or verification before recording it.
    m_securityFailed = true;
    recordFailure(kind, number, description);
}

// With an empty cmd nothing is sent and only the next status line is read. cmd carries its own CR
// LF; code is the first three characters of the reply, and keepLine also keeps the whole line in
// m_lastResponse.
bool Pop3Session::sendCommand(const QString& cmd, QString& code, bool keepLine) {
    if (!cmd.isEmpty()) {
        if (!isSafeCommand(cmd)) {
            // Never echoed: the text may hold a password.
            recordFailure(
                kClientFailure, UnsafeCommand,
                QStringLiteral("改行または NUL 文字を含むコマンドは送信しません。(A command "
                               "holding a line break or NUL is not sent.)"));
            return false;
        }
        const QByteArray bytes = cmd.toLatin1();
        if (!m_socket || !m_socket->isOpen()) {
            recordFailure(m_errKind, m_errNumber,
                          QStringLiteral("接続されていないため送信できません。(Not connected.)"));
            return false;
        }
        if (m_socket->write(bytes) != bytes.size()) {
            recordFailure(m_errKind, m_errNumber, m_socket->errorString());
            return false;
        }
        // PASS is logged masked; every other command is logged as sent.
        if (cmd.startsWith(QLatin1StringView("PASS ")))
            m_log.appendLog(QStringLiteral("> PASS *********\r\n"));
        else
            m_log.appendLog(QStringLiteral("> ") + cmd);
    }
    // Each command starts a fresh deadline of m_timeoutMs.
    startDeadline(m_timeoutMs);
    QString line;
    if (!readStatusLine(line)) return false;
    code = line.left(3);
    if (keepLine) m_lastResponse = line;
    return true;
}

bool Pop3Session::readResponseLine(QString& line) {
    // Like readLine but with its own fresh deadline, for callers reading further lines one at a
    // time.
    startDeadline(m_timeoutMs);
    return readLine(line);
}

bool Pop3Session::readStatusLine(QString& line) {
    do {
        if (!readLine(line)) return false;
    } while (!isStatusLine(line));
    return true;
}

bool Pop3Session::readLine(QString& line) {
    return waitFor([&] {
        // A line over kMaxStatusLineBytes is recorded as LineTooLong and fails the wait.
        switch (m_buffer.takeLine(&line, kMaxStatusLineBytes)) {
            case ReplyBuffer::Take::Done:
                m_log.appendLog(QStringLiteral("< ") + line + kCrLf);
                return Poll::Done;
            case ReplyBuffer::Take::More:
                return Poll::More;
            case ReplyBuffer::Take::TooLong:
                break;
        }
        recordFailure(kClientFailure, LineTooLong,
                      QStringLiteral("サーバの応答行が %1 バイトを超えています。(Status line "
                                     "longer than %1 bytes.)")
                          .arg(kMaxStatusLineBytes));
        return Poll::Failed;
    });
}

bool Pop3Session::readMultiLine(QString& data, qint64 expectedBytes) {
    // The deadline grows with the expected size, capped at kMaxReplyBytes; an unknown size budgets
    // the cap. E.g. 100000 expected bytes with a kMinBytesPerSecond of 10000 add 10000 ms to
    // m_timeoutMs.
    const qint64 bytes =
        expectedBytes >= 0 ? std::min<qint64>(expectedBytes, kMaxReplyBytes) : kMaxReplyBytes;
    startDeadline(m_timeoutMs + bytes * 1000 / kMinBytesPerSecond);
    return waitFor([&] {
        switch (m_buffer.takeMultiLine(&data, kMaxReplyBytes)) {
            case ReplyBuffer::Take::Done:
                m_log.appendLog(data + kCrLf);
                return Poll::Done;
            case ReplyBuffer::Take::More:
                return Poll::More;
            case ReplyBuffer::Take::TooLong:
                break;
        }
        recordFailure(kClientFailure, ReplyTooLong,
                      QStringLiteral("サーバの複数行応答が %1 バイトを超えています。(Multi-line "
                                     "reply longer than %1 bytes.)")
                          .arg(kMaxReplyBytes));
        return Poll::Failed;
    });
}

void Pop3Session::disconnectFromServer() {
    // Sends the disconnect, then waits up to m_timeoutMs for the server to close while no failure
    // is recorded and no stop is requested.
    if (!isOpen()) return;
    m_socket->disconnectFromHost();
    // Cleared because this loop does not pass through waitFor, so an old time-out would end it at
    // once.
    m_timedOut = false;
    m_idle.start(m_timeoutMs);
    startDeadline(m_timeoutMs);
    armDeadlineAlarm();
    // A stopped run does not wait for the server to hang up.
    while (isOpen() && m_errKind == kNoFailure && !m_timedOut && !m_deadline.hasExpired() &&
           !m_stop.load())
        awaitEvent();
    m_idle.stop();
    m_deadlineAlarm.stop();
    // Whatever held it up, the connection ends here.
    if (isOpen()) m_socket->abort();
}

void Pop3Session::startDeadline(qint64 ms) {
    // Kept so deadlineText can name the budget that ran out.
    m_deadlineMs = ms;
    m_deadline.setRemainingTime(ms);
}

void Pop3Session::armDeadlineAlarm() {
    // A negative remaining time is clamped to zero, and the extra millisecond makes hasExpired
    // true by the time the alarm wakes the loop.
    m_deadlineAlarm.start(
        std::chrono::milliseconds(std::max<qint64>(0, m_deadline.remainingTime()) + 1));
}

bool Pop3Session::startConnection(const QString& server, quint16 port) {
    // The old socket is dropped first so its signals cannot reach the new connection's handlers.
    dropSocket();
    // Unread data of an earlier, aborted connection is not the new greeting.
    m_buffer.clear();
    m_startTlsPending = false;
    m_certificateProblems.clear();
    m_peerName = server;
    // An explicit m_security wins; otherwise the port decides, e.g. 995 gives ImplicitTls and 110
    // gives None.
    Security security = m_security.value_or(DefaultSecurity(port));
    if (m_factory) {
        m_socket = m_factory(port);
#if QT_CONFIG(ssl)
        // A factory that hands back a TLS socket implies implicit TLS when no security was chosen.
        if (!m_security && qobject_cast<QSslSocket*>(m_socket.get()))
            security = Security::ImplicitTls;
#endif
    } else {
#if QT_CONFIG(ssl)
        if (security != Security::None)
            m_socket = std::make_unique<QSslSocket>();
        else
#endif
            m_socket = std::make_unique<QTcpSocket>();
    }
    QAbstractSocket* socket = m_socket.get();
    // Every handler uses m_receiver as context, so dropSocket can cut them all at once.
    QObject::connect(socket, &QIODevice::readyRead, &m_receiver, [this] { onReadyRead(); });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, &m_receiver,
                     [this](QAbstractSocket::SocketError error) { onSocketError(error); });
    QObject::connect(socket, &QAbstractSocket::disconnected, &m_receiver, [this] { wake(); });
    if (security == Security::None) {
        socket->connectToHost(server, port);
        return true;
    }
#if QT_CONFIG(ssl)
    auto* tls = qobject_cast<QSslSocket*>(socket);
    if (tls && QSslSocket::supportsSsl()) {
        if (!configureTls(tls, server)) return false;
        QObject::connect(tls, &QSslSocket::encrypted, &m_receiver, [this] { wake(); });
        if (security == Security::ImplicitTls) {
            tls->connectToHostEncrypted(server, port);
        } else {
            // Connects in plain text; connectToServer sends STLS after the greeting.
            m_startTlsPending = true;
            tls->connectToHost(server, port);
        }
        return true;
    }
#endif
    // Reached when TLS was asked for but the socket is not a QSslSocket or the SSL library is
    // missing.
    securityFailure(kClientFailure, TlsUnavailable, tlsUnavailableText());
    return false;
}

bool Pop3Session::configureTls(QSslSocket* socket, const QString& server) {
#if QT_CONFIG(ssl)
    QSslConfiguration config = socket->sslConfiguration();
    // Peer verification is required, and the handler below only collects certificate errors, so
    // such errors fail the handshake.
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!m_caFile.isEmpty()) {
        QFile file(m_caFile);
        if (!file.open(QIODevice::ReadOnly)) {
            securityFailure(kClientFailure, CaFileUnusable,
                            QStringLiteral("CA ファイル %1 を開けません：%2 (Cannot open the CA "
                                           "file %1: %2)")
                                .arg(m_caFile, file.errorString()));
            return false;
        }
        const QList<QSslCertificate> own = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        if (own.isEmpty()) {
            securityFailure(
                kClientFailure, CaFileUnusable,
                QStringLiteral("CA ファイル %1 に PEM 形式の証明書がありません。(The CA "
                               "file %1 holds no PEM certificate.)")
                    .arg(m_caFile));
            return false;
        }
        // A configured CA file adds to the system authorities rather than replacing them.
        config.setCaCertificates(QSslConfiguration::systemCaCertificates() + own);
    }
    socket->setSslConfiguration(config);
    // The certificate is checked against the server name the caller gave.
    socket->setPeerVerifyName(server);
    QObject::connect(socket, &QSslSocket::sslErrors, &m_receiver,
                     [this](const QList<QSslError>& errors) {
                         for (const QSslError& error : errors) {
                             const QString text = certificateProblem(error, m_peerName);
                             // Duplicates are dropped, e.g. the same self-signed text raised for
                             // two certificates of one chain.
                             if (!m_certificateProblems.contains(text))
                                 m_certificateProblems << text;
                         }
                     });
    return true;
#else
    Q_UNUSED(socket);
    Q_UNUSED(server);
    return false;
#endif
}

void Pop3Session::dropSocket() {
    if (!m_socket) return;
    // Disconnected before abort, so the abort's own signals do not call back into this session.
    m_socket->disconnect(&m_receiver);
    m_socket->abort();
    m_socket.reset();
}

bool Pop3Session::isOpen() const {
    // Any state but unconnected counts as open, including host lookup, connecting and closing.
    return m_socket && m_socket->state() != QAbstractSocket::UnconnectedState;
}

void Pop3Session::onReadyRead() {
    m_lastData.start();
    appendAvailable();
    // The idle timer is only restarted while a wait has it running, so arriving data extends the
    // silence allowance.
    if (m_idle.isActive()) m_idle.start(m_timeoutMs);
    wake();
}

void Pop3Session::onSocketError(QAbstractSocket::SocketError error) {
    // The server hanging up is not a failure by itself: its last reply may
    // still be in the buffer; a wait that needs more records it.
    if (error == QAbstractSocket::RemoteHostClosedError) {
        wake();
        return;
    }
    const bool tls = error == QAbstractSocket::SslHandshakeFailedError ||
                     error == QAbstractSocket::SslInternalError ||
                     error == QAbstractSocket::SslInvalidUserDataError;
    // TLS errors set m_securityFailed so they can be told apart from plain network failures.
    if (tls) m_securityFailed = true;
    // The certificate's problems say more than the handshake's failure.
    recordFailure(kSocketFailure, error,
                  tls && !m_certificateProblems.isEmpty() ? m_certificateProblems.join(u' ')
                                                          : m_socket->errorString());
    wake();
}

void Pop3Session::appendAvailable() {
    // Drains what the socket holds; m_bytesRead is a running total, handed to the read observer
    // after each chunk.
    const QByteArray bytes = m_socket->readAll();
    if (bytes.isEmpty()) return;
    m_buffer.append(bytes);
    m_bytesRead += bytes.size();
    if (m_readObserver) m_readObserver(m_bytesRead);
}

bool Pop3Session::waitFor(const std::function<Poll()>& poll) {
    // Idle time-out, deadline alarm, silence clock and stop grace start afresh for each wait,
    // while the deadline stays as the caller set it.
    m_timedOut = false;
    m_idle.start(m_timeoutMs);
    armDeadlineAlarm();
    m_lastData.start();
    m_stopSeen.invalidate();
    m_tick.start();
    bool done = false;
    // Once a failure has set m_errFlag, no polling happens and the wait returns false.
    while (!m_errFlag) {
        // Polling comes first, so a reply already buffered is taken even if the connection closed
        // or a timer ran out meanwhile.
        const Poll state = poll();
        if (state != Poll::More) {
            done = state == Poll::Done;
            break;
        }
        if (!isOpen()) {
            // A closed socket may still hold bytes; they are drained before the connection is
            // declared lost.
            if (m_socket && m_socket->bytesAvailable() > 0) {
                appendAvailable();
                continue;
            }
            recordFailure(kSocketFailure, QAbstractSocket::RemoteHostClosedError,
                          QStringLiteral("サーバとの接続が切れています。(The connection to the "
                                         "server is closed.)"));
            break;
        }
        if (m_timedOut) {
            recordFailure(kSocketFailure, QAbstractSocket::SocketTimeoutError,
                          timeoutText(m_timeoutMs));
            break;
        }
        if (m_deadline.hasExpired()) {
            recordFailure(kSocketFailure, QAbstractSocket::SocketTimeoutError,
                          deadlineText(m_deadlineMs));
            break;
        }
        if (stopEndsWait()) {
            recordFailure(kClientFailure, Stopped,
                          QStringLiteral("受信を中止しました。(Stopped by the user.)"));
            break;
        }
        // Seconds since the last data; the observer only hears of a change.
        reportSilence(int(m_lastData.elapsed() / 1000));
        awaitEvent();
    }
    m_idle.stop();
    m_deadlineAlarm.stop();
    m_tick.stop();
    // Tells the observer the silence is over.
    reportSilence(0);
    return done;
}

bool Pop3Session::stopEndsWait() {
    // A stop ends the wait once an interruptible wait has heard nothing for kStopSilenceMs, or in
    // any case m_stopGraceMs after the stop was first seen in this wait.
    if (!m_stop.load()) return false;
    if (!m_stopSeen.isValid()) m_stopSeen.start();
    return (m_interruptible && m_lastData.elapsed() >= kStopSilenceMs) ||
           m_stopSeen.elapsed() >= m_stopGraceMs;
}

void Pop3Session::reportSilence(int seconds) {
    if (seconds == m_silentSeconds) return;
    m_silentSeconds = seconds;
    if (m_silenceObserver) m_silenceObserver(seconds);
}

void Pop3Session::awaitEvent() {
    QEventLoop loop;
    // Waits may nest; the outer loop is restored afterwards so wake always quits the innermost
    // running loop.
    QEventLoop* const outer = std::exchange(m_loop, &loop);
    loop.exec();
    m_loop = outer;
}

void Pop3Session::wake() {
    if (m_loop) m_loop->quit();
}

}  // namespace qlt::mail
