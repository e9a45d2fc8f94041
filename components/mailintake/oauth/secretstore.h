#pragma once

#include <QString>

namespace QKeychain {
class Job;
}

namespace qlt::mail {

// Where an account keeps its password and sign-in; the numbers are the
// stored values. Database: the password scrambled in the account row, as
// accounts made before the keyring do.
enum class SecretPlace : int { Database = 0, Keyring = 1, File = 2 };

// The file beside the settings file that holds secrets where no keyring is
// reachable (a scheduled receive without a desktop session).
QString SecretFileFor(const QString& settingsFile);

// A JSON object of secrets by key in a file only its owner may read or
// write, refused, like ~/.pgpass, when anyone else can read it. Writes go
// through a lock file and a renamed temporary file, so the window and a
// scheduled receive never lose each other's change.
class SecretFile final {
public:
    explicit SecretFile(QString path) : path_(std::move(path)) {}
    QString path() const { return path_; }
    // *value is empty when the file or the key does not exist.
    bool read(const QString& key, QString* value, QString* error) const;
    // An empty value removes the key.
    bool write(const QString& key, const QString& value, QString* error);

private:
    QString path_;
};

// The desktop keyring (Secret Service, KWallet) through QtKeychain, with the
// secret file as fallback when no keyring is reachable.
class SecretStore final {
public:
    explicit SecretStore(const QString& filePath) : file_(filePath) {}

    // Off: only the file, as if no keyring were reachable.
    void setKeyringEnabled(bool on) { keyringEnabled_ = on; }
    // A keyring that does not answer in time counts as unreachable.
    void setKeyringTimeoutMs(int ms) { keyringTimeoutMs_ = ms; }

    // Keyring first, then the file; File: the file only. Database is not
    // kept here: *value is empty. Empty *value: no secret stored.
    bool read(SecretPlace place, const QString& key, QString* value, QString* error);
    // Keyring: the file when no keyring is reachable (fellBackToFile()
    // tells). An empty value removes the secret from both.
    bool write(SecretPlace place, const QString& key, const QString& value, QString* error);
    bool remove(const QString& key, QString* error) {
        return write(SecretPlace::Keyring, key, {}, error);
    }
    // Whether a secret went to the file for want of a keyring since the last
    // resetFallBack().
    bool fellBackToFile() const { return fellBack_; }
    void resetFallBack() { fellBack_ = false; }
    QString filePath() const { return file_.path(); }

private:
    enum class Keyring { Done, Missing, Unreachable, Failed };
    Keyring keyringRead(const QString& key, QString* value, QString* error);
    Keyring keyringWrite(const QString& key, const QString& value, QString* error);
    // Runs the job; Done and Missing as the keyring said, Failed when it refused.
    Keyring runKeyringJob(QKeychain::Job* job, QString* error) const;

    SecretFile file_;
    bool keyringEnabled_ = true;
    int keyringTimeoutMs_ = 20'000;
    bool fellBack_ = false;
};

}  // namespace qlt::mail
