#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "pop3session.h"
#include "receiverun.h"

class QThread;

namespace qlt::mail {

// The account a run uses, read from the window once before it starts.
struct ReceiveAccount {
    QString server;
    QString port;
    QString userId;
    QString password;
    bool deleteFromServer = false;
    std::optional<Security> security;
    QString caFile;
    AuthMethod authMethod = AuthMethod::Password;
    // OAuth2: called on the window's thread (they may ask the keyring and the
    // token endpoint, which live there); unset: the run's defaults.
    std::function<bool(QString* token, bool* signInAgain, QString* error)> accessToken;
    std::function<void()> accessTokenRefused;
};

// What the window needs to know once a run is over.
struct ReceiveOutcome {
    bool ok = false;
    bool stopped = false;
    bool storeFailed = false;
    bool securityFailed = false;
    bool signInNeeded = false;
    QString failureText;
    QString securityFailureText;
    qint32 rejectedCount = 0;
};

// Runs one receive run on a thread of its own, so that the window never
// waits for the server. The store and the log stay on the thread that made
// this object (the databases' connections belong to it): the run's thread
// hands every call over and waits for it, which keeps the order of log
// entries and rows exactly that of a run on one thread.
class ReceiveThread final : public QObject {
    Q_OBJECT
public:
    ReceiveThread(ReceiveAccount account, MessageStore& store, ProtocolLog& log,
                  SocketFactory factory, int timeoutMs, ReceiveRun::Clock clock,
                  QObject* parent = nullptr);
    // Stops a run still going and waits for its end, serving its calls.
    ~ReceiveThread() override;

    void start();
    // Thread-safe; the run ends after the current mail (see ReceiveRun).
    void requestStop();
    bool isRunning() const;
    // Valid after finished().
    const ReceiveOutcome& outcome() const { return outcome_; }

signals:
    void progressed(const qlt::mail::ReceiveProgress& progress);
    void waiting(int seconds);
    void finished();

private:
    class Host;
    class StoreProxy;

    void work();

    ReceiveAccount account_;
    MessageStore& store_;
    ProtocolLog& log_;
    SocketFactory factory_;
    int timeoutMs_;
    ReceiveRun::Clock clock_;
    QThread* thread_ = nullptr;
    std::mutex stopMutex_;  // guards stop_ and run_
    bool stop_ = false;
    ReceiveRun* run_ = nullptr;
    ReceiveOutcome outcome_;
};

}  // namespace qlt::mail

Q_DECLARE_METATYPE(qlt::mail::ReceiveProgress)
