/*
 * Keeps one running copy per key. acquire takes a lock file in the runtime folder, or the temp
 * folder when there is none, and then listens on a local socket of the same key. A second copy
 * whose acquire fails calls activateRunning, which connects to that socket and makes the first
 * copy emit activationRequested.
 */
#include "singleinstance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

namespace qlt::shell {

SingleInstance::SingleInstance(const QString& key, QObject* parent) : QObject(parent), key_(key) {}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
}

QString SingleInstance::defaultKey() {
    QString user = qEnvironmentVariable("USER");
    // Without USER every user shares one fallback key.
    if (user.isEmpty()) user = QStringLiteral("user");
    return QStringLiteral("quillet-") + user;
}

bool SingleInstance::acquire() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
    lock_ = std::make_unique<QLockFile>(QDir(folder).filePath(key_ + QStringLiteral(".lock")));
    lock_->setStaleLockTime(0);  // a crashed copy's lock is detected by its dead process
    // A timeout of 0 means no waiting: a held lock fails at once, and the lock object is dropped
    // so this copy holds nothing.
    if (!lock_->tryLock(0)) {
        lock_.reset();
        return false;
    }
    server_ = std::make_unique<QLocalServer>();
    QLocalServer::removeServer(key_);  // left over by a crashed copy
    // A failed listen still returns true; the lock alone decides, and this copy simply cannot be
    // activated from outside.
    if (server_->listen(key_)) {
        connect(server_.get(), &QLocalServer::newConnection, this, [this] {
            // Each pending connection counts as one request: its text is never read, and it is
            // disconnected at once and deleted once the disconnect completes.
            while (QLocalSocket* s = server_->nextPendingConnection()) {
                connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
                s->disconnectFromServer();
                emit activationRequested();
            }
        });
    }
    return true;
}

bool SingleInstance::activateRunning() {
    QLocalSocket s;
    s.connectToServer(key_);
    // False when no server accepts within two seconds; the write and disconnect that follow are
    // not checked.
    if (!s.waitForConnected(2000)) return false;
    s.write("activate\n");
    s.waitForBytesWritten(1000);
    s.disconnectFromServer();
    return true;
}

}  // namespace qlt::shell
