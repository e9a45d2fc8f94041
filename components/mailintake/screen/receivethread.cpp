/*
 * Runs a ReceiveRun on a separate QThread, while every call the run makes into the account
 * callbacks, the message store and the protocol log is carried out on the thread that owns this
 * object. Host and StoreProxy are the run's views of that owner. They forward each call as a
 * queued invocation, and most of them block until the owner's event loop has served it, so the
 * owner's thread must keep processing events during a run. start() creates the thread, and work()
 * builds the session and the run on it. work() copies the result into outcome_ before the thread's
 * finished signal is relayed. requestStop() and work() share stop_ and run_ under stopMutex_.
 */
#include "receivethread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <utility>

namespace qlt::mail {

namespace {

// Runs f on owner's thread and waits for it.
template <typename F>
void OnOwner(QObject* owner, F&& f) {
    // Blocks the calling thread until owner's event loop has run f, so lambdas may capture the
    // caller's locals by reference. Must not be called on owner's own thread, because a blocking
    // queued connection to the same thread waits forever.
    QMetaObject::invokeMethod(owner, std::forward<F>(f), Qt::BlockingQueuedConnection);
}

}  // namespace

// The window as the run's thread sees it: the account as it was at the
// start, the log by way of the window's thread.
class ReceiveThread::Host final : public ReceiveHost {
public:
    // Constructed inside work(), so a_ is copied once when the run begins, and every getter below
    // reads that copy without crossing threads.
    explicit Host(ReceiveThread& owner) : owner_(owner), a_(owner.account_) {}

    QString server() const override { return a_.server; }
    QString port() const override { return a_.port; }
    QString userId() const override { return a_.userId; }
    QString password() const override { return a_.password; }
    bool deleteFromServer() const override { return a_.deleteFromServer; }
    std::optional<Security> security() const override { return a_.security; }
    QString caFile() const override { return a_.caFile; }
    AuthMethod authMethod() const override { return a_.authMethod; }
    bool accessToken(QString* token, bool* signInAgain, QString* error) override {
        // An unset callback leaves the answer to ReceiveHost's own implementation rather than to
        // the window.
        if (!a_.accessToken) return ReceiveHost::accessToken(token, signInAgain, error);
        bool ok = false;
        // token, signInAgain and error point at the run thread's variables; the owner's thread
        // writes through them while this thread is blocked.
        OnOwner(&owner_, [&] { ok = a_.accessToken(token, signInAgain, error); });
        return ok;
    }
    void accessTokenRefused() override {
        if (a_.accessTokenRefused) OnOwner(&owner_, [&] { a_.accessTokenRefused(); });
    }

    // Not waited for: entries keep their order, and a length asked for
    // later comes after them.
    void appendLog(const QString& text) override {
        // text is copied into the lambda because the call returns before the append runs, and the
        // caller's string need not live that long.
        ProtocolLog& log = owner_.log_;
        QMetaObject::invokeMethod(
            &owner_, [&log, text] { log.appendLog(text); }, Qt::QueuedConnection);
    }
    qsizetype logLength() const override {
        qsizetype length = 0;
        OnOwner(&owner_, [&] { length = owner_.log_.logLength(); });
        return length;
    }
    void resetLog() override {
        ProtocolLog& log = owner_.log_;
        // Queued like appendLog, so a reset keeps its place among the entries posted before and
        // after it.
        QMetaObject::invokeMethod(
            &owner_, [&log] { log.resetLog(); }, Qt::QueuedConnection);
    }
    void showProgress(const ReceiveProgress& progress) override {
        // Emitted on the run's thread; receivers on the window's thread get it through the event
        // queue, so the run does not wait for the window.
        emit owner_.progressed(progress);
    }
    void showWaiting(int seconds) override { emit owner_.waiting(seconds); }

private:
    ReceiveThread& owner_;
    const ReceiveAccount a_;
};

// Stands in for the window's store on the run's thread. Each call runs on the owner's thread while
// this thread waits for its result.
class ReceiveThread::StoreProxy final : public MessageStore {
public:
    explicit StoreProxy(ReceiveThread& owner) : owner_(owner), store_(owner.store_) {}

    bool beginTransaction(QString* error) override {
        return call([&] { return store_.beginTransaction(error); });
    }
    bool commitTransaction(QString* error) override {
        return call([&] { return store_.commitTransaction(error); });
    }
    bool rollbackTransaction(QString* error) override {
        return call([&] { return store_.rollbackTransaction(error); });
    }
    bool storeMessage(const QString& message, Outcome* outcome, QString* error) override {
        return call([&] { return store_.storeMessage(message, outcome, error); });
    }
    bool makeDurable(QString* error) override {
        return call([&] { return store_.makeDurable(error); });
    }
    qint32 lostRows() const override {
        qint32 rows = 0;
        OnOwner(&owner_, [&] { rows = store_.lostRows(); });
        return rows;
    }
    bool lastUnmatched(QString* sender, QString* subject) const override {
        return call([&] { return store_.lastUnmatched(sender, subject); });
    }

private:
    // Wraps a bool-returning store call so it runs on the owner's thread; capturing f by reference
    // holds because OnOwner waits.
    template <typename F>
    bool call(F&& f) const {
        bool result = false;
        OnOwner(&owner_, [&] { result = f(); });
        return result;
    }

    ReceiveThread& owner_;
    MessageStore& store_;
};

ReceiveThread::ReceiveThread(ReceiveAccount account, MessageStore& store, ProtocolLog& log,
                             SocketFactory factory, int timeoutMs, ReceiveRun::Clock clock,
                             QObject* parent)
    : QObject(parent),
      account_(std::move(account)),
      store_(store),
      log_(log),
      factory_(std::move(factory)),
      timeoutMs_(timeoutMs),
      clock_(std::move(clock)) {
    // progressed() carries ReceiveProgress across threads through queued connections, which
    // requires the type to be registered.
    qRegisterMetaType<ReceiveProgress>();
}

ReceiveThread::~ReceiveThread() {
    // If start() was never called, there is nothing to stop or wait for.
    if (!thread_) return;
    requestStop();
    // The run may be waiting for a call only this thread can serve.
    while (!thread_->wait(QDeadlineTimer(20))) QCoreApplication::sendPostedEvents(this);
    // Delivers log calls queued just before the thread ended. Posted events still pending for a
    // QObject are discarded when it is destroyed, so those entries would otherwise be lost.
    QCoreApplication::sendPostedEvents(this);
    delete thread_;
}

void ReceiveThread::start() {
    // A second call is ignored, also after a run has finished, so each object runs at most once.
    if (thread_) return;
    thread_ = QThread::create([this] { work(); });
    thread_->setObjectName(QStringLiteral("receive"));
    // QThread::finished fires after work() has returned, so outcome_ is already written when
    // finished() reaches the window through the queued connection.
    connect(thread_, &QThread::finished, this, &ReceiveThread::finished);
    thread_->start();
}

void ReceiveThread::requestStop() {
    const std::lock_guard<std::mutex> lock(stopMutex_);
    // Kept even when no run exists yet, so that work() can apply it when it creates one.
    stop_ = true;
    if (run_) run_->requestStop();
}

// False both before start() and once the thread has ended.
bool ReceiveThread::isRunning() const { return thread_ && !thread_->isFinished(); }

void ReceiveThread::work() {
    Host host(*this);
    StoreProxy store(*this);
    Pop3Session session(host, factory_);
    session.setTimeoutMs(timeoutMs_);
    ReceiveRun run(host, store, session, clock_);
    {
        // Publishing run_ and checking stop_ in one locked step means a stop requested before this
        // point is applied here, and one requested after it reaches the run directly.
        const std::lock_guard<std::mutex> lock(stopMutex_);
        run_ = &run;
        if (stop_) run.requestStop();
    }
    ReceiveOutcome outcome;
    outcome.ok = run.run();
    {
        const std::lock_guard<std::mutex> lock(stopMutex_);
        // Cleared before run goes out of scope, so requestStop() never touches a destroyed run.
        run_ = nullptr;
    }
    outcome.stopped = run.stopped();
    outcome.storeFailed = run.storeFailed();
    outcome.securityFailed = run.securityFailed();
    outcome.signInNeeded = run.signInNeeded();
    outcome.failureText = run.failureText();
    outcome.securityFailureText = run.securityFailureText();
    outcome.rejectedCount = run.rejectedCount();
    // Written on the run's thread as its last step; the window reads it after finished().
    outcome_ = outcome;
}

}  // namespace qlt::mail
