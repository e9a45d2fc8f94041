#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <memory>

namespace qlt::shell {

// Makes sure one copy runs per user: a lock file tells a second copy that
// the first runs, and a local socket lets it bring the first to the front.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& key, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this copy is the only one; it then listens for activation requests.
    bool acquire();
    // Asks the running copy to show its window; false when it cannot be reached.
    bool activateRunning();

    static QString defaultKey();

signals:
    void activationRequested();

private:
    QString key_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace qlt::shell
