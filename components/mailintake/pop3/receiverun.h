#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>

#include "pop3session.h"

namespace qlt::mail {

// How far a receive run is: mails handled of those in the mailbox, and their
// bytes (by the sizes the server gives; -1 while unknown).
struct ReceiveProgress {
    qint32 done = 0;
    qint32 total = 0;
    qint64 bytesDone = 0;
    qint64 bytesTotal = -1;
};
// How an account signs in to its server; the numbers are the stored values.
enum class AuthMethod : int { Password = 0, OAuth2 = 1 };

// What a receive run needs from the accounts window or the command-line
// receive tool: the account shown, and the protocol log.
class ReceiveHost : public ProtocolLog {
public:
    virtual QString server() const = 0;         // txtServer
    virtual QString port() const = 0;           // txtPort
    virtual QString userId() const = 0;         // txtUserId
    virtual QString password() const = 0;       // txtPass, in clear
    virtual bool deleteFromServer() const = 0;  // chkDel
    // cboSecurity; none chosen: DefaultSecurity(port).
    virtual std::optional<Security> security() const { return std::nullopt; }
    // txtCaFile; empty: the system's certificate authorities only.
    virtual QString caFile() const { return {}; }
    // Called on the run's thread as mails and their bytes come in.
    virtual void showProgress(const ReceiveProgress& progress) { Q_UNUSED(progress); }
    // Seconds the server has been silent in the current wait; 0 when it
    // speaks again.
    virtual void showWaiting(int seconds) { Q_UNUSED(seconds); }
    virtual AuthMethod authMethod() const { return AuthMethod::Password; }
    // OAuth2: an access token for this run, renewed when it is about to
    // expire. False with *error when none can be had; *signInAgain when the
    // user must sign in again first.
    virtual bool accessToken(QString* token, bool* signInAgain, QString* error) {
        Q_UNUSED(token);
        *signInAgain = true;
        *error = QStringLiteral("OAuth2 でのサインインに対応していません。");
        return false;
    }
    // The server refused the last access token: the next run must not reuse it.
    virtual void accessTokenRefused() {}
};

// Why a server name, user name or password cannot go into a POP3 command
// (a line break or NUL would end the command early and start another);
// empty when all three can.
QString UnsafeAccountText(const QString& server, const QString& userId, const QString& password);

// Extraction and storing of received mail, and the transaction on the
// control connection that spans a run. The rows go over the data
// connection, so that transaction does not cover them: rolling it back
// keeps every row stored.
class MessageStore {
public:
    // Rejected: a target mail that cannot be stored for a reason of its own
    // (an ID longer than its column, a value a constraint refuses); the
    // error holds the reason, and the run goes on with the next mail.
    enum class Outcome { NotTarget, Stored, Duplicate, Rejected };

    virtual ~MessageStore() = default;
    virtual bool beginTransaction(QString* error) = 0;
    virtual bool commitTransaction(QString* error) = 0;
    virtual bool rollbackTransaction(QString* error) = 0;
    // False on failure, with error set; otherwise outcome tells what happened.
    virtual bool storeMessage(const QString& message, Outcome* outcome, QString* error) = 0;
    // Makes every row stored so far durable on disk.
    virtual bool makeDurable(QString* error) = 0;
    // Rows reported as Stored in this run that a failed write or commit has
    // undone since.
    virtual qint32 lostRows() const = 0;
    // After a NotTarget outcome: whether the mail matched no mail type at all
    // (rather than one without an ID), with its sender and subject decoded.
    virtual bool lastUnmatched(QString* sender, QString* subject) const { return false; }
};

// One pass over the mailbox of the account the host shows: log in, fetch
// every message of at most 100 KB, store it, optionally delete it from the
// server, log out, and write a summary into the protocol log.
//
// Deletion is safe against lost rows because the server only expunges
// marked mails at QUIT: before QUIT the run makes the stored rows durable,
// and after any failure of the store it unmarks them with RSET, or leaves
// without QUIT.
//
// A stop request (from any thread) ends the run after the current mail: a
// mail still arriving is finished, stored and deleted as usual; the run then
// ends like a failed one, with QUIT only while the connection is in step. A
// silent server is not waited for: the run leaves without QUIT, so the
// server deletes nothing.
class ReceiveRun final {
public:
    using Clock = std::function<QDateTime()>;

    static constexpr qint64 kMaxMessageBytes = 100 * 1024;
    static constexpr qsizetype kMaxLogLength = 10000;

    ReceiveRun(ReceiveHost& host, MessageStore& store, Pop3Session& session, Clock clock = {});

    // True when the run reached its summary without a failure or a stop.
    bool run();

    // Thread-safe; also before run(), which then stops at once.
    void requestStop() { m_session.requestStop(); }
    // Whether the last run ended on a stop request.
    bool stopped() const { return m_stopped; }

    // Target mails handled by the last run, and how many of them were
    // stored already.
    qint32 receivedCount() const { return m_recvCount; }
    qint32 duplicateCount() const { return m_dupCount; }
    // Target mails of the last run left on the server because they could not
    // be stored (Outcome::Rejected).
    qint32 rejectedCount() const { return m_rejectedCount; }
    // Mails of the last run that matched no mail type and stayed on the server.
    qint32 unmatchedCount() const { return qint32(m_unmatched.size()); }
    // Why the last run failed, for the error box; empty after a success.
    QString failureText() const { return m_failure; }
    // Whether the store failed in the last run (extraction, storing, the
    // transaction or durability), as opposed to the server or the connection,
    // which the protocol log already shows.
    bool storeFailed() const { return m_storeFailed; }
    // Whether the last run failed in protecting the connection (TLS, STLS,
    // the CA file, the server's certificate); securityFailureText() says why.
    bool securityFailed() const { return m_session.SecurityFailed(); }
    QString securityFailureText() const { return m_session.failureDescription(); }
    // Whether the last run failed because the user must sign in again (the
    // refresh token was refused, or there is none); failureText() says why.
    bool signInNeeded() const { return m_signInNeeded; }

private:
    enum class Step { Ok, Failed, Broken };  // Broken: the connection is unusable

    Step dialogue();
    Step logIn();
    Step authenticate(const QString& token);
    Step receiveMessage(qint32 index);
    Step command(const QString& cmd, const QString& failure, bool keepLine = false);
    Step fail(const QString& text);
    Step storeFailure(const QString& text);
    void addFailure(const QString& text);
    void endTransaction(bool commit);
    void quit();
    bool abandon();
    QString summary() const;
    QString afterSummary() const;
    QString stamp() const;
    bool stopNow();
    void finishStopped();
    void reportProgress();

    ReceiveHost& m_host;
    MessageStore& m_store;
    Pop3Session& m_session;
    Clock m_clock;

    qint32 m_recvCount = 0;
    qint32 m_dupCount = 0;
    QString m_failure;  // every failure of the run, the cause first
    qint32 m_rejectedCount = 0;
    struct Unmatched {
        qint32 index;
        QString sender;
        QString subject;
    };
    QList<Unmatched> m_unmatched;
    qint32 m_lostCount = 0;
    bool m_deletionsUndone = false;
    bool m_inTransaction = false;
    qint32 m_pendingDeletes = 0;
    bool m_storeFailed = false;

    bool m_stopped = false;
    bool m_leftWithoutQuit = false;  // stopped while waiting: marks never expunged
    ReceiveProgress m_progress;
    qint64 m_mailStartBytes = -1;  // session bytes when the current mail began; -1: none
    qint64 m_mailBytes = 0;
    bool m_signInNeeded = false;
    QString m_token;  // of this run only
};

}  // namespace qlt::mail
