/*
 * Builds the export window and runs an export from it. The constructor lays out the controls and
 * wires the buttons. load() then fills the field list from the data table's columns and hands
 * those columns, with the mail types from the control database, to the condition panel. An export
 * checks the chosen columns, the sheet number and the conditions. It then loads or creates the
 * workbook, picks or adds the target sheet, writes the rows through WriteSheet, saves, and passes
 * the file to the openWorkbook_ hook. The two connections and the table name are held for the
 * window's whole life.
 */
#include "frm01002.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <climits>
#include <cmath>

#include "appinfo.h"
#include "conditionpanel.h"
#include "database.h"
#include "formsupport.h"
#include "messages.h"
#include "routines.h"
#include "searchdates.h"
#include "widgetroutines.h"
#include "xlsxbook.h"

namespace qlt::exporter {

namespace {

// Notices from this window carry no icon.
void Say(const QString& text) { ShowMessage(text, MsgIcon::None); }

}  // namespace

// A relative name is joined to the user folder with a slash: "data.xlsx" becomes UserFileFolder()
// + "/data.xlsx".
QString Frm01002::FullPath(const QString& typed) {
    if (QDir::isAbsolutePath(typed)) return typed;
    return UserFileFolder() + u'/' + typed;
}

Frm01002::Frm01002(db::Connection& controlDb, db::Connection& dataDb, const QString& tableName,
                   const QString& pSheetName, const QString& pVer, QWidget* parent)
    : QWidget(parent), control_(controlDb), data_(dataDb), table_(tableName) {
    // The default hook hands the file to the desktop as a local file URL; its result tells the
    // export whether anything opened it, and setOpenWorkbook can replace it.
    openWorkbook_ = [](const QString& path) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    };

    lblTitle = SetUpComponentWindow(this, QStringLiteral("frm01002"), tableName, pSheetName, pVer);

    // Named sets each control's object name; the tests find controls by these names, so renaming
    // one breaks them.
    Label1 = Named(new QLabel(QStringLiteral("書き込む Excel ファイル"), this),
                   QStringLiteral("Label1"));
    txtFPath = Named(new QLineEdit(this), QStringLiteral("txtFPath"));
    cmdLook =
        Named(new QPushButton(QStringLiteral("参照(&L)..."), this), QStringLiteral("cmdLook"));
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(txtFPath, 1);
    pathRow->addWidget(cmdLook);

    optSheet[0] = Named(new QRadioButton(QStringLiteral("　　　シート目に書き込み"), this),
                        QStringLiteral("optSheet(0)"));
    optSheet[1] = Named(new QRadioButton(QStringLiteral("追加したシートに書き込み"), this),
                        QStringLiteral("optSheet(1)"));
    optSheet[0]->setChecked(true);
    // The number box sits over the blanks at the start of the option's caption.
    txtSheet = Named(new QLineEdit(QStringLiteral("1"), optSheet[0]), QStringLiteral("txtSheet"));
    // The number box starts where the caption text starts, after the radio indicator and its
    // spacing, and is as wide as two full-width blanks and as tall as the button.
    const int indicator = style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) +
                          style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing);
    txtSheet->setGeometry(indicator, 0,
                          optSheet[0]->fontMetrics().horizontalAdvance(QStringLiteral("　　")),
                          optSheet[0]->sizeHint().height());
    txtSheet->setAlignment(Qt::AlignRight);
    // Keys typed into the number box pass through eventFilter first.
    txtSheet->installEventFilter(this);
    auto* sheetRow = new QHBoxLayout;
    sheetRow->addWidget(optSheet[0]);
    sheetRow->addSpacing(24);
    sheetRow->addWidget(optSheet[1]);
    sheetRow->addStretch();

    Label2 = Named(new QLabel(QStringLiteral("書き込む項目選択"), this), QStringLiteral("Label2"));
    lstFields = Named(new QListWidget(this), QStringLiteral("lstFields"));
    // Each click toggles one entry without clearing the others; the selected entries, in list
    // order, are the columns exported.
    lstFields->setSelectionMode(QAbstractItemView::MultiSelection);
    const QString upDown[2] = {QStringLiteral("↑"), QStringLiteral("↓")};
    const QString allNone[2] = {QStringLiteral("全件選択 (&S)"), QStringLiteral("全件解除 (&C)")};
    auto* listButtons = new QVBoxLayout;
    // Index 0 is the up and select-all button, index 1 the down and clear-all one; the index is
    // handed on to the click handler.
    for (int i = 0; i < 2; ++i) {
        cmdUpDown[i] =
            Named(new QPushButton(upDown[i], this), QStringLiteral("cmdUpDown(%1)").arg(i));
        cmdFilelds[i] =
            Named(new QPushButton(allNone[i], this), QStringLiteral("cmdFilelds(%1)").arg(i));
        connect(cmdUpDown[i], &QPushButton::clicked, this, [this, i] { cmdUpDown_Click(i); });
        connect(cmdFilelds[i], &QPushButton::clicked, this, [this, i] { cmdFilelds_Click(i); });
    }
    listButtons->addWidget(cmdUpDown[0]);
    listButtons->addWidget(cmdUpDown[1]);
    listButtons->addStretch();
    listButtons->addWidget(cmdFilelds[0]);
    listButtons->addWidget(cmdFilelds[1]);
    auto* listColumn = new QVBoxLayout;
    listColumn->addWidget(Label2);
    auto* listRow = new QHBoxLayout;
    listRow->addWidget(lstFields, 1);
    listRow->addLayout(listButtons);
    listColumn->addLayout(listRow, 1);

    Label3 = Named(new QLabel(QStringLiteral("書き込む情報の絞込み(含まれる文字)"), this),
                   QStringLiteral("Label3"));
    search::ConditionPanel::Options options;
    options.firstLabelledSlot = 1;
    options.allMailTypes = true;
    conditions_ = new search::ConditionPanel(options, this);
    auto* conditionColumn = new QVBoxLayout;
    conditionColumn->addWidget(Label3);
    conditionColumn->addWidget(conditions_, 1);

    auto* middle = new QHBoxLayout;
    middle->addLayout(listColumn, 1);
    // The condition column gets twice the list column's share of any extra width.
    middle->addLayout(conditionColumn, 2);

    chkAuto =
        Named(new QCheckBox(QStringLiteral("オートフォーマット"), this), QStringLiteral("chkAuto"));
    cmdExcel = Named(new QPushButton(QStringLiteral("Excelファイルへ書き込み... (&W)"), this),
                     QStringLiteral("cmdExcel"));
    cmdEnd = Named(new QPushButton(QStringLiteral("終了 (&Q)"), this), QStringLiteral("cmdEnd"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(chkAuto);
    buttons->addStretch();
    buttons->addWidget(cmdExcel);
    buttons->addWidget(cmdEnd);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblTitle);
    layout->addWidget(Label1);
    layout->addLayout(pathRow);
    layout->addLayout(sheetRow);
    layout->addLayout(middle, 1);
    layout->addLayout(buttons);
    // Only a starting size; load() centres the window afterwards.
    resize(900, 640);

    connect(cmdLook, &QPushButton::clicked, this, [this] { cmdLook_Click(); });
    connect(cmdExcel, &QPushButton::clicked, this, [this] { cmdExcel_Click(); });
    connect(cmdEnd, &QPushButton::clicked, this, &QWidget::close);
}

// Stops at the first failing step, so a window whose columns or mail types could not be read is
// not centred and load() returns false.
bool Frm01002::load() {
    if (!SetFieldsName()) return false;
    if (!cboAddItem()) return false;
    CentreOnScreen(this, true);
    return true;
}

// The catalog lists the data table's columns; on failure the error is shown and the list stays as
// it was. Every column is selected except the first, so with 14 columns, 13 start selected. The
// same names go to the condition panel, whose result is returned.
bool Frm01002::SetFieldsName() {
    Error e;
    QStringList columns;
    if (!db::Catalog(data_).columnNames(table_, &columns, &e)) {
        ShowErr(e);
        return false;
    }
    lstFields->clear();
    for (int i = 0; i < columns.size(); ++i) {
        lstFields->addItem(columns[i]);
        lstFields->item(i)->setSelected(true);
    }
    if (lstFields->count() > 0) lstFields->item(0)->setSelected(false);
    return conditions_->SetFieldsName(columns);
}

// Delegated to the condition panel, which reads through the control connection for this table.
bool Frm01002::cboAddItem() { return conditions_->cboAddItem(control_, table_); }

bool Frm01002::eventFilter(QObject* watched, QEvent* event) {
    if (watched == txtSheet && event->type() == QEvent::KeyPress) {
        // Digits, control keys and characters beyond ASCII pass; other
        // printable characters are dropped.
        const QString text = static_cast<QKeyEvent*>(event)->text();
        if (text.size() == 1) {
            const ushort c = text.at(0).unicode();
            // 32–47 and 58–126 are the printable ASCII characters other than the digits 48–57;
            // returning true swallows the key. Typing "1a-2. 3" leaves "123", so signs and points
            // cannot be typed, though setText can still put them in. Key texts longer than one
            // character also pass.
            if ((c >= 32 && c <= 47) || (c >= 58 && c <= 126)) return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Frm01002::cmdFilelds_Click(int index) {
    // Index 0 selects every entry, index 1 clears every entry.
    for (int i = lstFields->count() - 1; i >= 0; --i) lstFields->item(i)->setSelected(index == 0);
}

// Moves the current entry one place up (index 0) or down (index 1). With no current row (-1), at
// the top going up or at the bottom going down, nothing happens; from row 2 going up, to is 1.
void Frm01002::cmdUpDown_Click(int index) {
    const int p = lstFields->currentRow();
    int to;
    if (index == 0 && p >= 1)
        to = p - 1;
    else if (index == 1 && p >= 0 && p < lstFields->count() - 1)
        to = p + 1;
    else
        return;
    // Taken out of the list an entry forgets its selection.
    const bool selected = lstFields->item(p)->isSelected();
    QListWidgetItem* item = lstFields->takeItem(p);
    lstFields->insertItem(to, item);
    // NoUpdate makes the moved entry current without changing any selection, so the saved state
    // can be put back on the next line.
    lstFields->setCurrentRow(to, QItemSelectionModel::NoUpdate);
    item->setSelected(selected);
}

void Frm01002::cmdLook_Click() {
    // A save dialog, so that a new workbook's name can be typed there.
    const QString typed = txtFPath->text().trimmed();
    // The dialog starts in the user folder when the box is empty, otherwise at the typed name
    // resolved as the export resolves it; its result replaces the box's text.
    txtFPath->setText(ShowSaveDialog(this, QStringLiteral("Excelファイル(*.xlsx)|*.xlsx"),
                                     typed.isEmpty() ? UserFileFolder() : FullPath(typed)));
}

void Frm01002::cmdExcel_Click() {
    QStringList columns;
    // Selected entries in their current list order become the heading and the column order.
    for (int i = 0; i < lstFields->count(); ++i)
        if (lstFields->item(i)->isSelected()) columns << lstFields->item(i)->text();
    if (columns.isEmpty()) {
        Say(QStringLiteral("Excelファイルへ書き込む項目は1つは選択してください。"));
        lstFields->setFocus();
        return;
    }
    const bool intoSheetN = optSheet[0]->isChecked();
    int sheetNo = 0;
    if (intoSheetN) {
        double v = 0;
        // IsNumeric both checks the text and yields its value; an empty box fails here.
        if (!IsNumeric(txtSheet->text(), &v)) {
            Say(QStringLiteral("シートの数には、数値を入力して下さい。"));
            txtSheet->setFocus();
            return;
        }
        // Rounded half to even, as the number box always was.
        const double n = std::nearbyint(v);
        // Under the default rounding mode, "2.5" gives 2 and "0.4" gives 0, which this check
        // refuses.
        if (n < 1) {
            Say(QStringLiteral("シートの数には、１以上の値を入力して下さい。"));
            txtSheet->setFocus();
            return;
        }
        // No workbook has more sheets than an int counts.
        sheetNo = n > INT_MAX ? INT_MAX : int(n);
    }
    // Condition input errors are reported before the workbook is touched.
    const std::optional<search::SearchStatement> statement = conditions_->searchStatement(table_);
    if (!statement) return;

    const QString typed = txtFPath->text();
    // For a relative name, the user folder is shown in a notice before anything else happens.
    if (!QDir::isAbsolutePath(typed)) Say(UserFileFolder());
    const QString path = FullPath(typed);

    xlsx::Workbook book;
    QString why;
    bool opened;
    // A missing file is created and saved at once after a Yes, so it exists even when a later step
    // fails; an existing file is only loaded, and a failed load leaves its bytes as they were.
    if (!QFileInfo::exists(path)) {
        // A line feed, not a lone CR: only that breaks the line in the box.
        if (AskYesNo(path + QStringLiteral("というファイルが存在しません。\n新規に作成しますか？"),
                     MsgIcon::None) != MsgAnswer::Yes)
            return;
        book.createNew();
        opened = book.save(path, &why);
    } else {
        opened = book.load(path, &why);
    }
    // The library's reason, when it gives one, follows the fixed message after a blank line.
    if (!opened) {
        Say(QStringLiteral(
                "Excelがインストールされていないか、Excelの操作中にエラーが発生しました。") +
            (why.isEmpty() ? QString() : QStringLiteral("\n\n") + why));
        return;
    }

    int target;
    if (intoSheetN) {
        // Sheet numbers count from 1: a two-sheet workbook accepts 1 or 2, and 3 shows the notice;
        // a huge entry clamped to INT_MAX fails here too.
        if (sheetNo > book.sheetCount()) {
            Say(QStringLiteral("指定されたExcelファイルにはそんなにシートはありませんよ。"));
            // The workbook is left for the user to look at, unchanged.
            if (openWorkbook_) openWorkbook_(path);
            return;
        }
        target = sheetNo;
        // Sheet names are indexed from 0, hence target - 1. The question is asked only when the
        // sheet already holds values; answering No returns with nothing saved.
        if (book.hasValues(target) &&
            AskYesNo(QStringLiteral("シート「%1」には既にデータがあります。\n"
                                    "同じ位置のセルは上書きされます。書き込んでもよろしいですか？")
                         .arg(book.sheetNames().value(target - 1)),
                     MsgIcon::None) != MsgAnswer::Yes)
            return;
    } else {
        // addSheet returns the new sheet's 1-based number; in a two-sheet workbook that is 3.
        target = book.addSheet();
    }

    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Mail type names are looked up in the panel's type box by item data; an id the box lacks
    // yields an empty string.
    SheetExport job;
    job.columns = columns;
    job.statement = *statement;
    job.autoFormat = chkAuto->isChecked();
    job.mailTypeName = [this](int id) { return GetItemDataText(conditions_->mailTypeBox(), id); };
    int rows = 0;
    // WriteSheet leaves the book unsaved, so the save runs only after a full write; the || skips
    // it when writing fails, and either failure restores the cursor and reports why.
    if (!WriteSheet(book, target, data_, job, &rows, &why) || !book.save(path, &why)) {
        RestoreCursor();
        ShowErr(why);
        return;
    }
    RestoreCursor();
    // The workbook is shown only once saved; with no hook set, it counts as not shown.
    const bool shown = openWorkbook_ && openWorkbook_(path);
    // Zero rows still wrote the heading. Otherwise the report names the row count, the path with
    // native separators and the sheet by its name.
    QString done =
        rows == 0 ? QStringLiteral("対象のデータがありません。")
                  : QStringLiteral("%1 件のデータを書き込みました。\nファイル：%2\nシート：%3")
                        .arg(rows)
                        .arg(QDir::toNativeSeparators(path), book.sheetNames().value(target - 1));
    if (!shown)
        done += QStringLiteral(
            "\n\nこのファイルを開く表計算ソフトが見つからないため、開けませんでした。"
            "ファイルは保存されています。");
    Say(done);
}

}  // namespace qlt::exporter
