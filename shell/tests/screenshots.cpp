// Takes the screenshots in docs/ from the real windows over sample data:
//   QT_QPA_PLATFORM=offscreen build/tests/qlt-screenshots docs
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "appinfo.h"
#include "component.h"
#include "database.h"
#include "formsupport.h"
#include "frm00000.h"
#include "help.h"
#include "messages.h"
#include "schema.h"
#include "shellcontext.h"
#include "spreadgrid.h"

using namespace qlt;

namespace {

// Processes pending events first so layout and focus changes are painted, then grabs the widget
// into folder/name and prints the written path, or an error on stderr.
bool Save(QWidget* w, const QString& folder, const QString& name) {
    QApplication::processEvents();
    const QString path = QDir(folder).filePath(name);
    if (!w->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// The first visible top-level window with that object name, or null; the loop below uses this to
// find the form a component opened.
QWidget* Shown(const QString& objectName) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == objectName && w->isVisible()) return w;
    return nullptr;
}

// Adds two mail kinds to the control database and three inquiries to the data table. Each row's
// second value fills both date columns; the first failing insert stops the run with e set.
bool SampleData(db::Connection& control, db::Connection& data, Error* e) {
    if (!control.execute("INSERT INTO メールの種類 (テーブル名, メールの種類, MailOrSubject, "
                         "メールアドレス, FromOrTo, Subject) VALUES "
                         "('問合せ', 'ホームページの問合せフォーム', 0, 'form@shop.example.jp', 0, "
                         "' '), ('問合せ', '資料請求', 1, ' ', 0, '資料請求')",
                         {}, e))
        return false;
    const QList<QVariantList> rows = {
        {"<1@shop.example.jp>", "2026-12-01 09:12:05", 1, "山田 太郎", "ヤマダ タロウ",
         "03-1234-5678", "東京都港区芝公園1-2-3", "来週の納品について相談したいです。"},
        {"<2@shop.example.jp>", "2026-12-02 14:40:51", 1, "佐藤 花子", "サトウ ハナコ",
         "０６－９８７６－５４３２", "大阪府大阪市北区梅田2-4-6", "見積もりをお願いします。"},
        {"<3@shop.example.jp>", "2026-12-03 11:02:33", 2, "鈴木 一郎", "ｽｽﾞｷ ｲﾁﾛｳ", "052-111-2222",
         "愛知県名古屋市中区栄3-5-7", "カタログを送ってください。"},
    };
    for (const QVariantList& r : rows)
        if (!data.execute("INSERT INTO 問合せ (ID, 登録日時, 更新日時, メールの種類, お名前, "
                          "フリガナ, TEL, 住所, お問合せ内容, メールの件名) VALUES (?, ?, ?, ?, ?, "
                          "?, ?, ?, ?, 'お問合せ')",
                          {r[0], r[1], r[1], r[2], r[3], r[4], r[5], r[6], r[7]}, e))
            return false;
    return true;
}

}  // namespace

// Builds the delivered databases in a temporary folder, makes it both the program folder and the
// working folder, and opens both connections over sample data. It then saves one image per window
// into the folder given as the first argument, docs by default. The exit code is 1 when setup
// fails and also when any image could not be written.
int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    InstallQtJapanese();
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs");
    QTemporaryDir dir;
    Error e;
    if (!db::CreateDeliveredDatabases(dir.path(), nullptr, &e)) return 1;
    SetProgramFolder(dir.path());
    QDir::setCurrent(dir.path());
    shell::ShellContext ctx;
    ctx.componentFolder = QStringLiteral(QLT_PROGRAM_DIR_FOR_SHOTS);
    shell::InitGlobals(ctx);
    if (!shell::OpenDatabases(ctx, &e) ||
        !SampleData(ctx.ControlConnection, ctx.DataConnection, &e)) {
        std::fprintf(stderr, "%s\n", qPrintable(e.description));
        return 1;
    }
    MessageRecorder rec;  // no box may wait for an answer here
    bool ok = true;

    shell::Frm00000 menu(ctx);
    menu.load();
    // Focus goes to the entry list before the grab, so the image shows the menu with that list
    // focused.
    menu.findChild<QListWidget*>("lst(1)")->setFocus();
    ok &= Save(&menu, out, "mainmenu.png");

    ok &= Save(ShowHelp(&menu), out, "help.png");
    Shown("frmHelp")->close();

    struct Shot {
        const char* uiId;
        const char* entry;
        const char* file;
    };
    // Each shot names a UI-ID, the entry text passed to Start and the image file. The ProgID is
    // built as qlt<ID>.cls<ID>, and the window is found as frm<ID>.
    for (const Shot& s : {Shot{"08101", "メールの種類の設定", "mailtypes.png"},
                          Shot{"01001", "項目振分の設定", "rules.png"},
                          Shot{"08104", "データ検索・修正", "search.png"},
                          Shot{"01002", "Excel 出力", "export.png"},
                          Shot{"01010", "テーブル設計", "tabledesigner.png"}}) {
        const QString id = QString::fromLatin1(s.uiId);
        std::unique_ptr<Component> c =
            CreateComponent("qlt" + id + ".cls" + id, ctx.componentFolder, &e);
        if (!c) {
            std::fprintf(stderr, "%s\n", qPrintable(e.description));
            return 1;
        }
        c->Start(ctx.ControlConnection, ctx.DataConnection, db::StarterTableName(),
                 QString::fromUtf8(s.entry), VersionText());
        QWidget* form = Shown("frm" + id);
        if (!form) return 1;
        if (id == "08104") {
            // The search, then the record editor it opens.
            form->findChild<QCheckBox*>("chk(9)")->click();
            form->findChild<QLineEdit*>("txt(9)")->setText("06");
            ok &= Save(form, out, "search.png");
            form->findChild<QCheckBox*>("chk(9)")->click();
            form->findChild<QPushButton*>("cmdFind")->click();
            if (QWidget* editor = Shown("frm08105")) {
                editor->findChild<SpreadGrid*>("SS")->setActiveCell(2, 1);
                ok &= Save(editor, out, "recordeditor.png");
                editor->close();
            }
        } else {
            ok &= Save(form, out, QString::fromLatin1(s.file));
        }
        form->close();
        // Lets the closed form's queued events run before the next component is created.
        QApplication::processEvents();
    }
    // Clears the program folder before dir removes the temporary folder on return.
    SetProgramFolder(QString());
    return ok ? 0 : 1;
}
