/*
 * Keeps named secrets either in the system keyring through QtKeychain or in a JSON file beside the
 * settings file. A Database place keeps nothing here. SecretStore::read tries the keyring first
 * and falls back to the file when the entry is missing or the keyring does not answer. Writing to
 * the keyring clears any file copy; when the keyring is unreachable the value goes to the file and
 * fellBack_ records it. Keyring jobs run synchronously in a nested event loop bounded by
 * keyringTimeoutMs_. SecretFile does its read-modify-write under a lock file and replaces the file
 * through QSaveFile with mode 0600.
 */
#include "secretstore.h"

#include <qt6keychain/keychain.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSaveFile>
#include <QTimer>

namespace qlt::mail {

namespace {

// The service name under which every keyring entry is kept.
const QString kService = QStringLiteral("Quillet");

// Other users must not read it, and it must be the user's own.
bool CheckPrivate(const QString& path, QString* error) {
    // A path that cannot be stat'ed, such as a missing file, passes. Any group or other permission
    // bit fails: 0640 is refused, 0600 passes.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return true;
    if (st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
        *error = QStringLiteral(
                     "秘密の保管ファイル %1 は他のユーザも読めるため、使いません。"
                     "「chmod 600 %1」で本人だけが読めるようにしてください。")
                     .arg(QDir::toNativeSeparators(path));
        return false;
    }
    return true;
}

// Clears out first, so a failure leaves it empty. A missing file or blank contents gives an empty
// object and success. JSON that is not an object, such as an array, is reported as a corrupt file.
bool ReadObject(const QString& path, QJsonObject* out, QString* error) {
    *out = QJsonObject();
    QFile file(path);
    if (!file.exists()) return true;
    if (!CheckPrivate(path, error)) return false;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("秘密の保管ファイル %1 を読めません：%2")
                     .arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (bytes.trimmed().isEmpty()) return true;
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parse);
    if (!document.isObject()) {
        *error = QStringLiteral("秘密の保管ファイル %1 が壊れています：%2")
                     .arg(QDir::toNativeSeparators(path), parse.errorString());
        return false;
    }
    *out = document.object();
    return true;
}

// Runs one keyring job to its end, or until the keyring has kept us waiting
// too long; the job is then left to finish and delete itself.
QKeychain::Error RunJob(QKeychain::Job* job, int timeoutMs, QString* text, bool* timedOut) {
    // The job must outlive its finished signal so its error and data can still be read.
    job->setAutoDelete(false);
    // Stops QtKeychain from falling back to its own unprotected storage; SecretStore chooses the
    // file fallback itself.
    job->setInsecureFallback(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    // The timer is tied to the loop, so it goes away with the loop if the job finished first.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    job->start();
    // If finished was emitted during start(), the loop is not entered at all.
    if (!finished) loop.exec();
    *timedOut = !finished;
    if (!finished) {
        // A late finished signal must not reach the loop and locals that are about to go away; the
        // job then deletes itself when it ends.
        QObject::disconnect(job, nullptr, &loop, nullptr);
        job->setAutoDelete(true);
        return QKeychain::OtherError;
    }
    const QKeychain::Error error = job->error();
    *text = job->errorString();
    // Deferred deletion keeps the job valid after RunJob returns, so keyringRead can still read
    // its textData.
    job->deleteLater();
    return error;
}

}  // namespace

// For example, "/x/NEBU.ini" gives "/x/NEBU.secrets".
QString SecretFileFor(const QString& settingsFile) {
    return QFileInfo(settingsFile).absolutePath() + QStringLiteral("/NEBU.secrets");
}

// A missing key, or a value that is not a string, yields an empty value and success.
bool SecretFile::read(const QString& key, QString* value, QString* error) const {
    value->clear();
    QJsonObject all;
    if (!ReadObject(path_, &all, error)) return false;
    *value = all.value(key).toString();
    return true;
}

bool SecretFile::write(const QString& key, const QString& value, QString* error) {
    const QString folder = QFileInfo(path_).absolutePath();
    if (!QDir().mkpath(folder)) {
        *error =
            QStringLiteral("フォルダ %1 を作成できません。").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    // Guards the read-modify-write against other processes, waiting up to 10 seconds for the lock.
    QLockFile lock(path_ + QStringLiteral(".lock"));
    if (!lock.tryLock(10'000)) {
        *error = QStringLiteral("秘密の保管ファイル %1 を他のプログラムが使用中です。")
                     .arg(QDir::toNativeSeparators(path_));
        return false;
    }
    QJsonObject all;
    if (!ReadObject(path_, &all, error)) return false;
    // An empty value deletes the key. If the key is absent nothing is written, so no file is
    // created.
    if (value.isEmpty()) {
        if (!all.contains(key)) return true;
        all.remove(key);
    } else {
        all.insert(key, value);
    }
    QSaveFile file(path_);
    // Restricts the temporary file to 0600 before the secret is written into it. commit then
    // replaces the old file in one step, keeping that mode.
    if (!file.open(QIODevice::WriteOnly) || ::fchmod(file.handle(), 0600) != 0 ||
        file.write(QJsonDocument(all).toJson()) < 0 || !file.commit()) {
        *error = QStringLiteral("秘密の保管ファイル %1 に書き込めません：%2")
                     .arg(QDir::toNativeSeparators(path_), file.errorString());
        // Drops the temporary file; the previous file stays as it was.
        file.cancelWriting();
        return false;
    }
    return true;
}

SecretStore::Keyring SecretStore::runKeyringJob(QKeychain::Job* job, QString* error) const {
    QString text;
    bool timedOut = false;
    const QKeychain::Error e = RunJob(job, keyringTimeoutMs_, &text, &timedOut);
    // A timeout counts as unreachable, whatever error the job might report later.
    if (timedOut) return Keyring::Unreachable;
    switch (e) {
        case QKeychain::NoError:
            return Keyring::Done;
        case QKeychain::EntryNotFound:
            return Keyring::Missing;
        case QKeychain::AccessDenied:
        case QKeychain::AccessDeniedByUser:
            *error = QStringLiteral("キーリングへのアクセスが拒否されました：%1").arg(text);
            return Keyring::Failed;
        // Any other error, for example no keyring service, also counts as unreachable so that the
        // callers use the file. Only a denied access fails with a message.
        default:
            return Keyring::Unreachable;
    }
}

SecretStore::Keyring SecretStore::keyringRead(const QString& key, QString* value, QString* error) {
    // A disabled keyring is treated exactly like one that does not answer.
    if (!keyringEnabled_) return Keyring::Unreachable;
    auto* job = new QKeychain::ReadPasswordJob(kService);
    job->setKey(key);
    const Keyring outcome = runKeyringJob(job, error);
    if (outcome == Keyring::Done) *value = job->textData();
    return outcome;
}

SecretStore::Keyring SecretStore::keyringWrite(const QString& key, const QString& value,
                                               QString* error) {
    if (!keyringEnabled_) return Keyring::Unreachable;
    QKeychain::Job* job = nullptr;
    // An empty value removes the keyring entry rather than storing an empty one.
    if (value.isEmpty()) {
        job = new QKeychain::DeletePasswordJob(kService);
    } else {
        auto* write = new QKeychain::WritePasswordJob(kService);
        write->setTextData(value);
        job = write;
    }
    job->setKey(key);
    return runKeyringJob(job, error);
}

bool SecretStore::read(SecretPlace place, const QString& key, QString* value, QString* error) {
    value->clear();
    // The database keeps this secret, so an empty value and success are returned.
    if (place == SecretPlace::Database) return true;
    if (place == SecretPlace::Keyring) {
        switch (keyringRead(key, value, error)) {
            case Keyring::Done:
                return true;
            case Keyring::Failed:
                return false;
            case Keyring::Missing:
            case Keyring::Unreachable:
                break;  // it may have been kept in the file when no keyring answered
        }
    }
    return file_.read(key, value, error);
}

bool SecretStore::write(SecretPlace place, const QString& key, const QString& value,
                        QString* error) {
    if (place == SecretPlace::Database) return true;
    if (place == SecretPlace::Keyring) {
        switch (keyringWrite(key, value, error)) {
            case Keyring::Done:
            // Missing also counts as success, for instance when deleting an entry that is already
            // gone.
            case Keyring::Missing: {
                // A copy left in the file would outlive the one in the keyring;
                // a file refused for its permissions holds nothing we use.
                QString ignored;
                file_.write(key, {}, &ignored);
                return true;
            }
            case Keyring::Failed:
                return false;
            case Keyring::Unreachable:
                // Set only when a real value ends up in the file rather than for a deletion. The
                // OR keeps it set across later calls.
                fellBack_ |= !value.isEmpty();
                break;
        }
    }
    // Reached by a Keyring place whose keyring was unreachable, and directly by any place other
    // than Database and Keyring.
    return file_.write(key, value, error);
}

}  // namespace qlt::mail
