/*
 * Drives one receive run over a Pop3Session. run() resets the per-run counters, checks the account
 * text and, for OAuth2, fetches a token before connecting; dialogue() then logs in, reads STAT,
 * opens the store's transaction and calls receiveMessage() for each mail, which issues LIST, RETR
 * and optionally DELE through command(). Each step returns a Step: Failed keeps the connection for
 * the closing QUIT, while Broken sends the run through abandon(), which says nothing more to the
 * server. Failures pile up in m_failure, the first one first. The transaction ends before quit(),
 * because a failed commit sets m_storeFailed, which quit() reads to choose between making rows
 * durable, RSET, QUIT or leaving without QUIT.
 */
#include "receiverun.h"

#include <QLocale>
#include <algorithm>
#include <utility>

namespace qlt::mail {

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// Replaces each ASCII digit with the full-width digit at U+FF10 plus its value, so 42 becomes two
// full-width characters; a minus sign stays as it is.
QString fullWidthDigits(qint64 number) {
    QString text = QString::number(number);
    for (QChar& c : text) {
        if (c >= u'0' && c <= u'9') c = QChar(0xFF10 + (c.unicode() - u'0'));
    }
    return text;
}

// Builds "+++ number description", the same prefix abandon() uses for a failure that is neither a
// socket nor a client failure.
QString trappedFailure(qint32 number, const QString& description) {
    return QStringLiteral("+++ ") + QString::number(number) + u' ' + description;
}

// Two log lines, each ending in CR LF: a marker line with the time stamp, then the failure text
// indented on the next line.
QString failureEntries(const QString& stampText, const QString& failure) {
    return QStringLiteral("×うっ、、エラーだ！×") + stampText + kCrLf + QStringLiteral("　→") +
           failure + kCrLf;
}

// The mailbox size of a STAT reply ("+OK count octets"); -1 when absent.
qint64 ReadMailboxBytes(const QString& statReply) {
    // For "+OK 3 4500", section 2 is "4500", so the result is 4500; "+OK 3" or a negative number
    // gives -1, which ReceiveProgress treats as unknown.
    bool ok = false;
    const qint64 bytes = statReply.section(u' ', 2, 2).toLongLong(&ok);
    return ok && bytes >= 0 ? bytes : -1;
}

bool holdsLineBreakOrNul(const QString& text) {
    return text.contains(u'\r') || text.contains(u'\n') || text.contains(QChar(0));
}

}  // namespace

// Checks the server, then the user ID, then the password, and reports only the first field that
// holds such a character.
QString UnsafeAccountText(const QString& server, const QString& userId, const QString& password) {
    const auto unsafe = [](const QString& field) {
        return QStringLiteral("%1に改行または NUL 文字が含まれているため、サーバに送れません。")
            .arg(field);
    };
    if (holdsLineBreakOrNul(server)) return unsafe(QStringLiteral("POP3サーバ名"));
    if (holdsLineBreakOrNul(userId)) return unsafe(QStringLiteral("ユーザID"));
    if (holdsLineBreakOrNul(password)) return unsafe(QStringLiteral("パスワード"));
    return {};
}

ReceiveRun::ReceiveRun(ReceiveHost& host, MessageStore& store, Pop3Session& session, Clock clock)
    : m_host(host), m_store(store), m_session(session), m_clock(std::move(clock)) {
    // The time stamps come from the given clock; without one they use the local current time.
    if (!m_clock) m_clock = [] { return QDateTime::currentDateTime(); };
}

bool ReceiveRun::run() {
    // The failed flag and any connection left by an earlier run are cleared first, so the
    // hasFailed() check after connecting sees only this run's waits.
    m_session.clearFailedFlag();
    m_session.disconnectFromServer();
    m_inTransaction = false;
    m_pendingDeletes = 0;
    m_storeFailed = false;
    m_rejectedCount = 0;
    m_unmatched.clear();
    m_lostCount = 0;
    m_deletionsUndone = false;
    m_session.clearFailure();
    m_failure.clear();
    // A run that never connects reports no mails, not the last run's.
    m_recvCount = 0;
    m_dupCount = 0;
    m_stopped = false;
    m_leftWithoutQuit = false;
    m_progress = {};
    m_mailStartBytes = -1;
    m_mailBytes = 0;
    // The previous run ended non-interruptible for its closing commands, so each run switches
    // interruption back on.
    m_session.setInterruptible(true);
    m_session.setSilenceObserver([this](int seconds) { m_host.showWaiting(seconds); });
    // Shows progress inside the current mail. For example, a mail that starts at 10000 bytes read,
    // with 12500 read now and a LIST size of 2000, adds min(2500, 2000) = 2000. Before RETR,
    // m_mailStartBytes is -1 and nothing extra is shown.
    m_session.setReadObserver([this](qint64 bytes) {
        if (m_mailStartBytes < 0) return;
        const qint64 part = std::clamp<qint64>(bytes - m_mailStartBytes, 0, m_mailBytes);
        m_host.showProgress({m_progress.done, m_progress.total, m_progress.bytesDone + part,
                             m_progress.bytesTotal});
    });
    m_signInNeeded = false;
    m_token.clear();
    // With OAuth2 no password is sent, so an empty one goes to the check and only the server and
    // user ID are tested.
    const bool oauth = m_host.authMethod() == AuthMethod::OAuth2;

    // Refused before anything is sent: such text would reach the server as
    // commands of its own.
    if (const QString unsafe = UnsafeAccountText(m_host.server(), m_host.userId(),
                                                 oauth ? QString() : m_host.password());
        !unsafe.isEmpty()) {
        addFailure(QStringLiteral("$$$ ") + QString::number(Pop3Session::UnsafeAccount) + u' ' +
                   unsafe);
        m_host.appendLog(failureEntries(stamp(), m_failure));
        return false;
    }
    // The token first: a sign-in that has lapsed needs no connection to tell.
    if (oauth) {
        QString error;
        // An empty token fails the run even when accessToken() returns true; m_signInNeeded is set
        // by the host and reported by signInNeeded().
        if (!m_host.accessToken(&m_token, &m_signInNeeded, &error) || m_token.isEmpty()) {
            addFailure(QStringLiteral("$$$ ") + QString::number(Pop3Session::NoAccessToken) + u' ' +
                       error);
            m_host.appendLog(failureEntries(stamp(), m_failure));
            return false;
        }
    }

    m_host.appendLog(QStringLiteral("■接続開始■") + stamp() + kCrLf);
    m_session.setSecurity(m_host.security());
    m_session.setCaFile(m_host.caFile());
    QString code;
    // The outcome is judged by hasFailed(). A greeting of "-ERR ..." leaves code as "-ER", which
    // fails the run while the connection can still take QUIT.
    m_session.connectToServer(m_host.server(), m_host.port(), code);
    if (m_session.hasFailed()) return abandon();

    Step step = Step::Ok;
    if (code != QLatin1StringView("+OK")) {
        step = fail(QStringLiteral("POP3 NOT +OK to Connection"));
    } else {
        m_host.appendLog(QStringLiteral("■受信開始■") + stamp() + kCrLf);
        step = dialogue();
    }
    // Broken skips endTransaction() and quit() here, because abandon() rolls back on its own and
    // sends nothing.
    if (step == Step::Broken) return abandon();
    // Commits only when the dialogue ran through. A Failed step rolls back, which by the
    // MessageStore contract still keeps the stored rows.
    endTransaction(step == Step::Ok);
    // The closing commands are waited for even after a stop request.
    m_session.setInterruptible(false);
    quit();
    // A stop that stopNow() latched during the dialogue ends with the stop's log entries instead
    // of the finished ones.
    if (m_stopped) {
        finishStopped();
        return false;
    }
    // Rows a failed commit undid were never stored, whatever was said of
    // them during the run.
    m_lostCount = std::min(m_store.lostRows(), m_recvCount - m_dupCount);
    m_recvCount -= m_lostCount;

    const QString failure = m_failure;
    m_host.appendLog(
        (failure.isEmpty() ? QStringLiteral("■受信終了■") : QStringLiteral("■受信異常終了■")) +
        stamp() + kCrLf);
    m_host.appendLog(summary() + afterSummary());
    bool result = true;
    if (!failure.isEmpty()) {
        m_host.appendLog(failureEntries(stamp(), failure));
        result = false;
    }
    m_session.disconnectFromServer();
    m_token.clear();
    return result;
}

ReceiveRun::Step ReceiveRun::logIn() {
    // A password account sends USER and then PASS; PASS goes out only after USER got +OK.
    if (m_host.authMethod() == AuthMethod::OAuth2) return authenticate(m_token);
    const Step step = command(QStringLiteral("USER ") + m_host.userId() + kCrLf,
                              QStringLiteral("POP3 NOT +OK to USER"));
    if (step != Step::Ok) return step;
    return command(QStringLiteral("PASS ") + m_host.password() + kCrLf,
                   QStringLiteral("POP3 NOT +OK to PASS"));
}

// SASL with the token as bearer (XOAUTH2, else OAUTHBEARER of RFC 7628),
// its response sent after the server's "+" rather than on the AUTH line:
// tokens are longer than a POP3 command may be.
ReceiveRun::Step ReceiveRun::authenticate(const QString& token) {
    // Mechanisms are gathered upper-cased from every SASL capability line, so "SASL xoauth2 PLAIN"
    // offers XOAUTH2 and PLAIN. XOAUTH2 wins when both OAuth mechanisms are offered.
    QStringList capabilities;
    if (!m_session.capabilities(&capabilities)) return Step::Broken;
    QStringList offered;
    for (const QString& line : capabilities)
        if (line.section(u' ', 0, 0).compare(QLatin1StringView("SASL"), Qt::CaseInsensitive) == 0)
            offered += line.section(u' ', 1).toUpper().split(u' ', Qt::SkipEmptyParts);
    QString mechanism;
    if (offered.contains(QLatin1StringView("XOAUTH2")))
        mechanism = QStringLiteral("XOAUTH2");
    else if (offered.contains(QLatin1StringView("OAUTHBEARER")))
        mechanism = QStringLiteral("OAUTHBEARER");
    else
        return fail(trappedFailure(Pop3Session::SaslNotOffered,
                                   QStringLiteral("サーバが OAuth2 でのサインイン (SASL XOAUTH2 / "
                                                  "OAUTHBEARER) に対応していません。(The server "
                                                  "offers neither XOAUTH2 nor OAUTHBEARER.)")));

    QString reply;
    // The AUTH line carries only the mechanism. Any reply other than a bare "+" continuation,
    // "+OK" included, counts as refusal.
    if (!m_session.sendSaslLine(QStringLiteral("AUTH ") + mechanism,
                                QStringLiteral("AUTH ") + mechanism, &reply))
        return Step::Broken;
    if (!reply.startsWith(u'+') || reply.startsWith(QLatin1StringView("+OK")))
        return fail(QStringLiteral("POP3 NOT +OK to AUTH"));

    const QString user = m_host.userId();
    constexpr char kSep = 0x01;
    // Both responses end with the bearer field and two 0x01 separators. XOAUTH2 puts "user=" and
    // the user ID in front; OAUTHBEARER puts a header with the authorization identity, then the
    // host and port fields.
    const QByteArray bearer = "auth=Bearer " + token.toUtf8() + kSep + kSep;
    QByteArray response;
    if (mechanism == u"XOAUTH2") {
        response = "user=" + user.toUtf8() + kSep + bearer;
    } else {
        QString authzid = user;
        // Escapes '=' and ',' in the identity so they cannot end the header's field early; for
        // example "a,b" becomes "a=2Cb".
        authzid.replace(u'=', QStringLiteral("=3D")).replace(u',', QStringLiteral("=2C"));
        response = "n,a=" + authzid.toUtf8() + ',' + kSep + "host=" + m_host.server().toUtf8() +
                   kSep + "port=" + m_host.port().toUtf8() + kSep + bearer;
    }
    // The response is sent base64-encoded. The log shows only a placeholder naming the mechanism,
    // never the token.
    if (!m_session.sendSaslLine(QString::fromLatin1(response.toBase64()),
                                QStringLiteral("(%1 のアクセストークン)").arg(mechanism), &reply))
        return Step::Broken;
    if (reply.startsWith(QLatin1StringView("+OK"))) return Step::Ok;

    QString reason;
    if (reply.startsWith(u'+')) {
        // An error challenge: its JSON says why; the exchange ends with a
        // dummy response, after which the server answers -ERR.
        reason = QString::fromUtf8(QByteArray::fromBase64(reply.mid(1).trimmed().toLatin1()));
        m_host.appendLog(QStringLiteral("! サーバが拒否した理由：%1\r\n").arg(reason));
        // The reply to the dummy response is not examined: the run fails either way, with the
        // reason taken from the challenge.
        if (!m_session.sendSaslLine(mechanism == u"XOAUTH2" ? QString() : QStringLiteral("AQ=="),
                                    mechanism == u"XOAUTH2" ? QString() : QStringLiteral("AQ=="),
                                    &reply))
            return Step::Broken;
    }
    // Any refusal after the token was sent marks the token as refused for the host.
    m_host.accessTokenRefused();
    return fail(reason.isEmpty() ? QStringLiteral("POP3 NOT +OK to AUTH")
                                 : QStringLiteral("POP3 NOT +OK to AUTH %1").arg(reason));
}

ReceiveRun::Step ReceiveRun::dialogue() {
    Step step = logIn();
    if (step == Step::Ok)
        step = command(QStringLiteral("STAT\r\n"), QStringLiteral("POP3 NOT +OK to STAT"), true);
    if (step != Step::Ok) return step;

    qint32 count = 0;
    if (!ReadMessageCount(m_session.lastResponse(), &count)) {
        return fail(trappedFailure(
            Pop3Session::UnreadableCount,
            QStringLiteral("STAT の応答からメール数を読み取れません：%1 (Unreadable message count)")
                .arg(m_session.lastResponse())));
    }
    QString error;
    // The transaction opens only after login and STAT succeed, so an earlier failure leaves no
    // transaction to end.
    if (!m_store.beginTransaction(&error)) return storeFailure(error);
    m_inTransaction = true;
    m_progress.total = count;
    m_progress.bytesTotal = ReadMailboxBytes(m_session.lastResponse());
    reportProgress();
    // Indices run from 1 to count, the numbering POP3 uses. The stop is checked between mails, so
    // a mail in flight is finished first.
    for (qint32 index = 1; index <= count; ++index) {
        if (stopNow()) return Step::Ok;
        step = receiveMessage(index);
        // Reset so that the read observer adds nothing between mails.
        m_mailStartBytes = -1;
        if (step != Step::Ok) return step;
        if (m_stopped) return Step::Ok;  // stopped before RETR: the mail stays as it is
        ++m_progress.done;
        // Mails that were skipped as oversized, rejected or unmatched count as done too, with
        // their LIST size.
        m_progress.bytesDone += m_mailBytes;
        reportProgress();
    }
    return Step::Ok;
}

bool ReceiveRun::stopNow() {
    // Latches the session's flag: once m_stopped is true it stays true for the rest of the run.
    if (m_session.stopRequested()) m_stopped = true;
    return m_stopped;
}

void ReceiveRun::reportProgress() { m_host.showProgress(m_progress); }

// The log of a stopped run ends like that of a finished one, with an entry
// of its own and an honest count.
void ReceiveRun::finishStopped() {
    // Rows handed over are made durable even when no mail is deleted: the
    // user stopped, so the next look at the table should show them.
    QString error;
    // Makes the rows durable only where quit() has not done so: when it was never called (left
    // without QUIT), or when no delete was pending.
    if (!m_storeFailed && (m_leftWithoutQuit || m_pendingDeletes == 0) &&
        !m_store.makeDurable(&error))
        storeFailure(error);
    // The same loss accounting as a finished run.
    m_lostCount = std::min(m_store.lostRows(), m_recvCount - m_dupCount);
    m_recvCount -= m_lostCount;
    m_host.appendLog(QStringLiteral("■受信中止■") + stamp() + kCrLf);
    m_host.appendLog(summary() + afterSummary());
    if (!m_failure.isEmpty()) m_host.appendLog(failureEntries(stamp(), m_failure));
    m_session.disconnectFromServer();
}

ReceiveRun::Step ReceiveRun::receiveMessage(qint32 index) {
    // Checked before each mail, so a long mailbox keeps the log near kMaxLogLength characters.
    if (m_host.logLength() > kMaxLogLength) m_host.resetLog();
    const QString number = QString::number(index);

    Step step = command(QStringLiteral("LIST ") + number + kCrLf,
                        QStringLiteral("POP3 NOT +OK to LIST"), true);
    if (step != Step::Ok) return step;
    qint64 size = 0;
    if (!ReadMessageSize(m_session.lastResponse(), index, &size)) {
        return fail(trappedFailure(
            Pop3Session::UnreadableSize,
            QStringLiteral("LIST の応答からサイズを読み取れません：%1 (Unreadable message size)")
                .arg(m_session.lastResponse())));
    }
    m_mailBytes = size;
    // A mail over 100 KB gets no RETR and stays on the server. Its size still adds to the bytes
    // done in dialogue().
    if (size > kMaxMessageBytes) {
        m_host.appendLog(QStringLiteral("! 100KB を超えるメールは、受信しません。\r\n"));
        return Step::Ok;
    }
    // A stop seen here, after LIST and before RETR, leaves the mail untouched; m_stopped then
    // makes dialogue() return.
    if (stopNow()) return Step::Ok;
    // The starting point for the read observer's progress within this mail.
    m_mailStartBytes = m_session.bytesRead();

    step =
        command(QStringLiteral("RETR ") + number + kCrLf, QStringLiteral("POP3 NOT +OK to RETR"));
    if (step != Step::Ok) return step;
    QString message;
    // The LIST size sets the reply's deadline. A failed read leaves the stream out of step, so the
    // connection counts as broken.
    if (!m_session.readMultiLine(message, size)) return Step::Broken;

    auto outcome = MessageStore::Outcome::NotTarget;
    QString error;
    if (!m_store.storeMessage(message, &outcome, &error)) {
        return storeFailure(
            error.isEmpty() ? QStringLiteral("%1 通目のメールを登録できませんでした。").arg(index)
                            : error);
    }
    // NotTarget mails stay on the server; only those that matched no mail type at all are listed
    // in the summary.
    if (outcome == MessageStore::Outcome::NotTarget) {
        Unmatched mail{index, {}, {}};
        if (m_store.lastUnmatched(&mail.sender, &mail.subject)) m_unmatched.append(mail);
        return Step::Ok;
    }
    if (outcome == MessageStore::Outcome::Rejected) {
        // Only this mail is at fault: it stays on the server, the run goes on.
        ++m_rejectedCount;
        m_host.appendLog(
            QStringLiteral("! %1 通目のメールは登録できないため、サーバに残します：%2\r\n")
                .arg(number, error));
        return Step::Ok;
    }
    // Duplicates count as received and are deleted like new mails, since their rows already exist.
    ++m_recvCount;
    if (outcome == MessageStore::Outcome::Duplicate) ++m_dupCount;
    if (!m_host.deleteFromServer()) return Step::Ok;

    step =
        command(QStringLiteral("DELE ") + number + kCrLf, QStringLiteral("POP3 NOT +OK to DELE"));
    // A mark is counted only on +OK; quit() reads the count to decide on durability and RSET.
    if (step == Step::Ok) ++m_pendingDeletes;
    return step;
}

ReceiveRun::Step ReceiveRun::command(const QString& cmd, const QString& failure, bool keepLine) {
    QString code;
    // Broken when no status line arrived; any other code than "+OK" is Failed with the given text.
    if (!m_session.sendCommand(cmd, code, keepLine)) return Step::Broken;
    if (code != QLatin1StringView("+OK")) return fail(failure);
    return Step::Ok;
}

ReceiveRun::Step ReceiveRun::fail(const QString& text) {
    addFailure(text);
    return Step::Failed;
}

ReceiveRun::Step ReceiveRun::storeFailure(const QString& text) {
    // m_storeFailed is what quit() and finishStopped() read to avoid trusting the store again.
    m_storeFailed = true;
    // A failure without words must still fail the run.
    return fail(
        text.isEmpty()
            ? QStringLiteral("データベースの処理に失敗しました。(The database operation failed.)")
            : text);
}

// The first failure is the cause; later ones are added, not put in its place.
void ReceiveRun::addFailure(const QString& text) {
    // For example, "A" followed by "B" gives "A / B".
    m_failure = m_failure.isEmpty() ? text : m_failure + QStringLiteral(" / ") + text;
}

void ReceiveRun::endTransaction(bool commit) {
    if (!m_inTransaction) return;
    // Cleared before the call, so a second call (abandon() after a Failed step) does nothing. A
    // failed commit or rollback becomes a store failure.
    m_inTransaction = false;
    QString error;
    const bool ended =
        commit ? m_store.commitTransaction(&error) : m_store.rollbackTransaction(&error);
    if (!ended) storeFailure(error);
}

void ReceiveRun::quit() {
    QString code;
    // Durability matters only when marks exist, because the server expunges marked mails at QUIT.
    if (m_pendingDeletes > 0) {
        QString error;
        if (!m_storeFailed && !m_store.makeDurable(&error)) storeFailure(error);
        // After any failure of the store a marked mail may have no durable
        // row: all marks stay undone, and without a good RSET the run leaves
        // without QUIT so that the server expunges nothing.
        if (m_storeFailed) {
            if (!m_session.sendCommand(QStringLiteral("RSET\r\n"), code) ||
                code != QLatin1StringView("+OK")) {
                addFailure(QStringLiteral("POP3 NOT +OK to RSET"));
                return;
            }
            m_deletionsUndone = true;
        }
    }
    code.clear();
    if (!m_session.sendCommand(QStringLiteral("QUIT\r\n"), code) ||
        code != QLatin1StringView("+OK"))
        addFailure(QStringLiteral("POP3 NOT +OK to QUIT"));
}

// The connection failed: nothing more can be said to the server.
bool ReceiveRun::abandon() {
    const qint16 kind = m_session.failureKind();
    // A wait ended by requestStop() is treated as a stop, not a failure. The run counts as having
    // left without QUIT, so no mark was expunged.
    if (kind == Pop3Session::kClientFailure && m_session.failureNumber() == Pop3Session::Stopped) {
        m_stopped = true;
        m_leftWithoutQuit = true;
        m_session.disconnectFromServer();
        endTransaction(false);
        finishStopped();
        return false;
    }
    const QString prefix = kind == Pop3Session::kSocketFailure   ? QStringLiteral("??? ")
                           : kind == Pop3Session::kClientFailure ? QStringLiteral("$$$ ")
                                                                 : QStringLiteral("+++ ");
    addFailure(prefix + QString::number(m_session.failureNumber()) + u' ' +
               m_session.failureDescription());
    m_session.disconnectFromServer();
    // Rolled back after the socket is dropped; by the MessageStore contract the stored rows
    // remain.
    endTransaction(false);
    return false;
}

QString ReceiveRun::summary() const {
    // Four cases: nothing received; all duplicates; some duplicates (5 received with 2 duplicates
    // reports 3 stored); all new. Each text is framed by blank lines.
    if (m_recvCount == 0)
        return kCrLf + QStringLiteral("対象メールは受信されませんでした。") + kCrLf + kCrLf;
    const QString received = fullWidthDigits(m_recvCount);
    if (m_recvCount == m_dupCount) {
        return kCrLf + received +
               QStringLiteral(
                   "件の対象メールを受信しましたが、全てデータベースに登録済みでしたので、"
                   "受信メールのデータベースへの登録は行っていません。") +
               kCrLf + kCrLf;
    }
    if (m_dupCount > 0) {
        return kCrLf + received + QStringLiteral("件の対象メールを受信しました。") + kCrLf +
               QStringLiteral("そのうち") + fullWidthDigits(m_dupCount) +
               QStringLiteral("件は、すでにデータベースに登録済みでしたので") +
               fullWidthDigits(m_recvCount - m_dupCount) +
               QStringLiteral("件のみデータベースに登録しました。") + kCrLf + kCrLf;
    }
    return kCrLf + received +
           QStringLiteral("件の対象メールを受信し、データベースに登録しました。") + kCrLf + kCrLf;
}

// Lines that follow the summary only when there is more to say.
QString ReceiveRun::afterSummary() const {
    QString lines;
    if (m_rejectedCount > 0)
        lines += fullWidthDigits(m_rejectedCount) +
                 QStringLiteral("件のメールは登録できなかったため、サーバに残しました。") + kCrLf;
    if (!m_unmatched.isEmpty()) {
        lines += fullWidthDigits(m_unmatched.size()) +
                 QStringLiteral(
                     "件のメールはどのメールの種類にも該当しなかったため、"
                     "サーバに残しました。") +
                 kCrLf;
        // Enough to find them; a mailbox of strangers does not flood the log.
        constexpr qsizetype kListed = 200;
        // At most 200 mails are listed; with 250 unmatched, the last line reports the other 50.
        for (qsizetype i = 0; i < std::min(m_unmatched.size(), kListed); ++i) {
            const Unmatched& m = m_unmatched[i];
            lines += QStringLiteral("　・%1 通目　差出人：%2　件名：%3")
                         .arg(m.index)
                         .arg(m.sender, m.subject) +
                     kCrLf;
        }
        if (m_unmatched.size() > kListed)
            lines += QStringLiteral("　・ほか %1 通").arg(m_unmatched.size() - kListed) + kCrLf;
    }
    if (m_lostCount > 0)
        lines += fullWidthDigits(m_lostCount) +
                 QStringLiteral(
                     "件のメールはデータベースへの書き込みに失敗したため、"
                     "登録されていません。") +
                 kCrLf;
    if (m_deletionsUndone)
        lines += QStringLiteral(
                     "データベースへの書き込みに失敗したため、"
                     "サーバのメールは削除していません。") +
                 kCrLf;
    if (m_stopped) {
        // Mails not reached; for example, a total of 10 with 4 done leaves 6 on the server.
        const qint32 left = m_progress.total - m_progress.done;
        lines += left > 0 ? QStringLiteral("受信を中止しました。未処理の") + fullWidthDigits(left) +
                                QStringLiteral("件のメールはサーバに残っています。")
                          : QStringLiteral("受信を中止しました。");
        lines += kCrLf;
        // Only when the run left without QUIT after marking mails: the marks were never expunged.
        if (m_leftWithoutQuit && m_pendingDeletes > 0)
            lines += QStringLiteral(
                         "応答を待たずに中止したため、受信したメールもサーバから削除して"
                         "いません。次回の受信で登録済みとして扱われます。") +
                     kCrLf;
    }
    // The closing blank line is added only when some line was written.
    return lines.isEmpty() ? lines : lines + kCrLf;
}

QString ReceiveRun::stamp() const {
    // Uses the C locale, so the two-digit-year pattern does not vary with the user's locale; a
    // space follows for the text after it.
    return QLocale::c().toString(m_clock(), QStringLiteral("yy/MM/dd HH:mm:ss")) + u' ';
}

}  // namespace qlt::mail
