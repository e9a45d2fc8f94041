// Messages per second through classification, body preparation and rule
// application, on one realistic form mail. Prints figures; times nothing out.

#include <QElapsedTimer>
#include <QFile>
#include <cstdio>

#include "classify.h"
#include "extract.h"

using namespace qlt::mail;

int main(int argc, char** argv) {
    const QString path = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                  : QStringLiteral(QLT_TEXT_DATA_DIR "/form_mail.eml");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return 1;
    }
    QString message = QString::fromLatin1(file.readAll());
    message.chop(1);

    const QList<MailType> types = {
        {1, MailType::kBySubject, {}, 0, QStringLiteral("資料請求")},
        {2, MailType::kByAddress, QStringLiteral("shop@"), 1, {}},
        {3, MailType::kBySubject, {}, 0, QStringLiteral("見学予約")},
        {4, MailType::kByAddress, QStringLiteral("form@form.example.jp"), 0, {}},
    };
    const QString crlf = QStringLiteral("\r\n");
    const QList<ExtractionRule> rules = {
        {"名前", "お名前　：", crlf},
        {"メールアドレス", "メールアドレス：", crlf},
        {"TEL", "電話番号：", crlf},
        {"年齢", "年齢：", crlf},
        {"住所", "住所：", crlf},
        {"入居予定人数", "入居予定人数：", crlf},
        {"要望", "ご要望：\r\n", "ご要望："},
        {"要望", "\r\n\r\nご要望：", crlf},
        {"要望", "向き\r\nご要望：", crlf},
        {"備考", "Note: ", crlf},
    };

    constexpr int kRounds = 50000;
    qsizetype sink = 0;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kRounds; ++i) {
        ClassifyResult result;
        if (!GetIdx(message, types, &result)) return 1;
        const QList<ColumnValue> row = ApplyRules(PrepareBody(message), rules);
        sink += row.size() + result.messageId.size();
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("%d messages of %lld characters in %.3f s: %.0f messages/s (%lld)\n", kRounds,
                static_cast<long long>(message.size()), seconds, kRounds / seconds,
                static_cast<long long>(sink));
    return 0;
}
