// Messages per second through reading (MIME, charsets), classification, body
// preparation and rule application: one realistic classic form mail, then
// the same enquiry as today's forms send it. Prints figures; times nothing
// out. Usage: bench_mailtext [mail.eml ...]

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>

#include "classify.h"
#include "extract.h"
#include "mimemail.h"

using namespace qlt::mail;

int main(int argc, char** argv) {
    QStringList paths;
    for (int i = 1; i < argc; ++i) paths << QString::fromLocal8Bit(argv[i]);
    if (paths.isEmpty()) {
        // With no arguments, one classic sample and five form layouts are read from the bundled
        // data directories.
        paths << QStringLiteral(QLT_TEXT_DATA_DIR "/form_mail.eml");
        for (const char* name : {"classic-iso-2022-jp", "utf8-qp", "shift_jis-8bit",
                                 "multipart-mixed-attachment", "html-only"})
            paths << QStringLiteral(QLT_FORMS_DATA_DIR "/%1.eml").arg(QLatin1String(name));
    }

    // Two of the types classify by subject text and two by address.
    const QList<MailType> types = {
        {1, MailType::kBySubject, {}, 0, QStringLiteral("資料請求")},
        {2, MailType::kByAddress, QStringLiteral("shop@"), 1, {}},
        {3, MailType::kBySubject, {}, 0, QStringLiteral("見学予約")},
        {4, MailType::kByAddress, QStringLiteral("form@form.example.jp"), 0, {}},
    };
    const QString crlf = QStringLiteral("\r\n");
    // Each rule names a column, the text before its value and the text that ends it. The 要望 column
    // has three rules with different start texts.
    const QList<ExtractionRule> rules = {
        {"名前", "お名前　：", crlf},
        {"お名前", "お名前：", crlf},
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

    for (const QString& path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
            return 1;
        }
        // Reading as Latin-1 maps each byte to one character, so the raw bytes reach ParseMail
        // undecoded.
        QString message = QString::fromLatin1(file.readAll());
        // Drops the file's last character.
        message.chop(1);

        constexpr int kRounds = 20000;
        qsizetype sink = 0;
        bool classic = true;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < kRounds; ++i) {
            // Each round parses, classifies and extracts from scratch, so the rate covers the
            // whole path.
            const ParsedMail parsed = ParseMail(message);
            classic = parsed.classic;
            ClassifyResult result;
            ClassifyMail(parsed.text, types, &result);
            const QList<ColumnValue> row = ApplyRules(PrepareBody(parsed.text), rules);
            // The results are summed into sink and printed, so each round's output is used.
            sink += row.size() + result.messageId.size();
        }
        // The rate is kRounds divided by the time: 20000 rounds in 0.5 s prints 40000 messages/s.
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        std::printf("%-32s %6lld chars, %s: %8.0f messages/s (%lld)\n",
                    qPrintable(QFileInfo(path).fileName()), static_cast<long long>(message.size()),
                    classic ? "classic" : "MIME   ", kRounds / seconds,
                    static_cast<long long>(sink));
    }
    return 0;
}
