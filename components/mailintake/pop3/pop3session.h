#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "replybuffer.h"

class QEventLoop;
class QSslSocket;

namespace qlt::mail {

// The protocol log: the log box of the accounts window, or the console of the
// command-line receiver.
class ProtocolLog {
public:
    virtual ~ProtocolLog() = default;
    // Appends at the end and keeps the newest text in view.
    virtual void appendLog(const QString& text) = 0;
    virtual qsizetype logLength() const = 0;
    // Replaces the whole log by protocolLogHeader().
    virtual void resetLog() = 0;
};

// First line of every protocol log, CR LF included.
QString protocolLogHeader();

// How a connection is protected; the numbers are the stored values.
enum class Security : int { None = 0, StartTls = 1, ImplicitTls = 2 };

// For an account without a setting: implicit TLS on 995, none elsewhere.
Security DefaultSecurity(quint16 port);

// Makes the socket for one connection; tests substitute their own.
using SocketFactory = std::function<std::unique_ptr<QAbstractSocket>(quint16 port)>;

// Plain TCP; implicit TLS with certificate verification on port 995.
SocketFactory defaultSocketFactory();

// The line-oriented POP3 client of one receive run. Every wait runs a local
// event loop on the session's thread, and ends on data, on a recorded
// failure, on a closed connection, after the idle time-out, or at the
// reply's deadline (a server that keeps sending a byte now and then cannot
// hold a run forever), or soon after a stop request. Bytes map to characters one to one (Latin-1):
// mail is 7-bit, and the JIS decoding that follows needs the bytes intact.
class Pop3Session final {
public:
    // ErrKind
    static constexpr qint16 kNoFailure = 0;
    // ErrNumber is a QAbstractSocket::SocketError; time-outs and hang-ups count here.
    static constexpr qint16 kSocketFailure = 1;
    static constexpr qint16 kClientFailure = 2;  // ErrNumber is a ClientFailure

    enum ClientFailure : qint32 {
        InvalidPort = 1,
        LineTooLong = 2,
        ReplyTooLong = 3,
        UnreadableCount = 4,  // used by the receive run
        UnreadableSize = 5,   // used by the receive run
        UnsafeCommand = 6,    // CR, LF or NUL inside a command
        UnsafeAccount = 7,    // used by the receive run
        TlsUnavailable = 8,
        CaFileUnusable = 9,
        StlsNotOffered = 10,
        StlsRefused = 11,
        DataBeforeTls = 12,   // bytes after the reply to STLS, before the handshake
        Stopped = 13,         // requestStop() ended a wait
        SaslNotOffered = 14,  // used by the receive run: no OAuth2 mechanism
        NoAccessToken = 15,   // used by the receive run
    };

    static constexpr int kDefaultTimeoutMs = 60'000;
    // Status lines are at most 512 bytes by the protocol; this only stops a
    // server that never ends its line.
    static constexpr qsizetype kMaxStatusLineBytes = 16 * 1024;
    // Far above the 100 KB a receive run fetches: only a runaway reply, or
    // one without its terminating line, reaches it.
    static constexpr qsizetype kMaxReplyBytes = 1024 * 1024 + 64 * 1024;
    // A multi-line reply may take the time-out plus its size at this rate;
    // 4 KiB/s is below any link a mail server is reached over today.
    static constexpr qint64 kMinBytesPerSecond = 4 * 1024;
    // After a stop request a wait ends once the server has been silent this
    // long: a reply still arriving is let finish, a silent server is not
    // waited for.
    static constexpr int kStopSilenceMs = 500;
    static constexpr int kDefaultStopGraceMs = 5000;

    // Without a factory the session makes its own sockets, TLS-capable when
    // the security needs it. A substituted factory's socket decides the
    // security while none is set: a QSslSocket means implicit TLS.
    explicit Pop3Session(ProtocolLog& log, SocketFactory factory = {});
    ~Pop3Session();
    Pop3Session(const Pop3Session&) = delete;
    Pop3Session& operator=(const Pop3Session&) = delete;

    // Longest silence any wait accepts, and the longest a status line may
    // take in all.
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }
    int timeoutMs() const { return m_timeoutMs; }

    // For the next connection; none set: DefaultSecurity(port).
    void setSecurity(std::optional<Security> security) { m_security = security; }
    // PEM certificates trusted besides the system's; empty: the system's only.
    void setCaFile(const QString& path) { m_caFile = path; }
    // Whether the last failure came from protecting the connection (TLS,
    // STLS, the CA file or the server's certificate); ErrDescription says why.
    bool SecurityFailed() const { return m_securityFailed; }

    // May be called from any thread. From then on every wait ends with the
    // failure Stopped once the server is silent for kStopSilenceMs, or at the
    // latest after the stop grace; while not interruptible (the closing
    // commands of a run) only the grace applies.
    void requestStop() { m_stop.store(true); }
    bool stopRequested() const { return m_stop.load(); }
    void setInterruptible(bool interruptible) { m_interruptible = interruptible; }
    void setStopGraceMs(int ms) { m_stopGraceMs = ms; }

    // Told, on the session's thread, the whole seconds the server has been
    // silent during a wait (from 1), and 0 when it speaks again or the wait
    // ends.
    void setSilenceObserver(std::function<void(int seconds)> observer) {
        m_silenceObserver = std::move(observer);
    }
    // Told the bytes read from the server so far, after every read.
    void setReadObserver(std::function<void(qint64 bytes)> observer) {
        m_readObserver = std::move(observer);
    }

    qint64 bytesRead() const { return m_bytesRead; }
    QString pendingText() const;
    bool hasFailed() const { return m_errFlag; }
    void clearFailedFlag() { m_errFlag = false; }
    QString lastResponse() const { return m_lastResponse; }
    qint16 failureKind() const { return m_errKind; }
    qint32 failureNumber() const { return m_errNumber; }
    QString failureDescription() const { return m_errDescription; }

    void clearFailure();
    void recordFailure(qint16 kind, qint32 number, const QString& description);

    // Connects unless already connected or connecting, then reads the
    // greeting; code gets its first three characters ("220" until one
    // arrives). False when the wait failed (ErrFlag is then set). With
    // STARTTLS a positive greeting is followed by CAPA and STLS, and the
    // certificate is verified before this returns true.
    bool connectToServer(const QString& server, const QString& port, QString& code);
    // Sends cmd (CR LF included; nothing when empty) and reads the status
    // line. False when no line arrived; code is then left as passed in. A
    // command with CR, LF or NUL before its final CR LF is refused unsent.
    bool sendCommand(const QString& cmd, QString& code, bool keepLine = false);
    bool readResponseLine(QString& line);
    // CAPA: the capability lines, empty when the server answers -ERR. False
    // when no reply arrived.
    bool capabilities(QStringList* lines);
    // One line of a SASL exchange (CR LF added) and the next line of the
    // reply, whatever it is ("+ ..." included). The log shows `shown` in
    // place of the line, which may hold a token.
    bool sendSaslLine(const QString& line, const QString& shown, QString* reply);
    // One multi-line reply up to, not including, the LF before its "." line,
    // with stuffed dots removed; the "." line stays in the buffer.
    // expectedBytes, when known (from LIST), sets the reply's deadline.
    bool readMultiLine(QString& data, qint64 expectedBytes = -1);
    void disconnectFromServer();

private:
    enum class Poll { Done, More, Failed };

    void startDeadline(qint64 ms);
    void armDeadlineAlarm();
    bool readLine(QString& line);
    bool readStatusLine(QString& line);
    bool startConnection(const QString& server, quint16 port);
    bool configureTls(QSslSocket* socket, const QString& server);
    bool startTls();
    void securityFailure(qint16 kind, qint32 number, const QString& description);
    void dropSocket();
    bool isOpen() const;
    void onReadyRead();
    void onSocketError(QAbstractSocket::SocketError error);
    void appendAvailable();
    bool waitFor(const std::function<Poll()>& poll);
    void awaitEvent();
    void wake();
    bool stopEndsWait();
    void reportSilence(int seconds);

    ProtocolLog& m_log;
    SocketFactory m_factory;
    QObject m_receiver;  // context of the socket connections, cut before the socket goes
    std::unique_ptr<QAbstractSocket> m_socket;
    std::optional<Security> m_security;
    QString m_caFile;
    QString m_peerName;
    bool m_startTlsPending = false;
    bool m_securityFailed = false;
    QStringList m_certificateProblems;  // of the current handshake

    ReplyBuffer m_buffer;

    bool m_errFlag = false;
    QString m_lastResponse;
    qint16 m_errKind = kNoFailure;
    qint32 m_errNumber = 0;
    QString m_errDescription;

    int m_timeoutMs = kDefaultTimeoutMs;
    QTimer m_idle;
    bool m_timedOut = false;
    QDeadlineTimer m_deadline;
    qint64 m_deadlineMs = 0;
    QTimer m_deadlineAlarm;  // wakes a wait when the deadline passes
    QEventLoop* m_loop = nullptr;

    std::atomic<bool> m_stop{false};
    bool m_interruptible = true;
    int m_stopGraceMs = kDefaultStopGraceMs;
    QElapsedTimer m_stopSeen;  // since the current wait saw the stop request
    QElapsedTimer m_lastData;  // since the server last sent anything
    QTimer m_tick;             // looks at the silence and the stop request
    int m_silentSeconds = 0;   // as last reported
    qint64 m_bytesRead = 0;
    std::function<void(int)> m_silenceObserver;
    std::function<void(qint64)> m_readObserver;
};

}  // namespace qlt::mail
