/*
 * Lets the user stage changes to the data tables and their columns in two grids and apply them in
 * one go. SSTbl keeps each table's stored name in column 1 and its edited name in column 2; SSFld
 * keeps stored position, type, size, attributes and name for the table active in SSTbl. The line
 * edits mirror the active row's name and write typing back, while an event filter refuses blank
 * names on focus loss. moving_ marks the code's own row moves, and fieldsOf_ with fieldsValid_ tie
 * the field grid to one stored table for FuncUpdate.
 */
#include "frm01010.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "database.h"
#include "formsupport.h"
#include "messages.h"
#include "schema.h"
#include "spreadgrid.h"

namespace qlt::tabledesigner {

namespace {

// Field grid columns.
enum FieldCol { kPos = 1, kType = 2, kSize = 3, kAttr = 4, kName = 5 };
// First SSFld row after the fixed key columns written by CreateKey; rows before it are never
// renamed, deleted or moved.
constexpr int kFirstUserRow = kFixedColumns + 1;

// Keeps catalog entries whose type is TABLE in any letter case and whose name does not start with
// MSys.
bool IsDataTable(const db::TableInfo& t) {
    return !t.name.startsWith(QStringLiteral("MSys")) &&
           t.type.toUpper() == QStringLiteral("TABLE");
}

}  // namespace

Frm01010::Frm01010(db::Connection& controlDb, db::Connection& dataDb, const QString& tableName,
                   const QString& pSheetName, const QString& pVer, QWidget* parent)
    : QWidget(parent), control_(controlDb), data_(dataDb) {
    lblTitle = SetUpComponentWindow(this, QStringLiteral("frm01010"), tableName, pSheetName, pVer);
    // The designer works on every table, so its title names the entry only.
    lblTitle->setText(pSheetName);

    Label3 = Named(new QLabel(QStringLiteral("テーブル名"), this), QStringLiteral("Label3"));
    txtTbl = Named(new QLineEdit(this), QStringLiteral("txtTbl"));
    SSTbl = Named(new SpreadGrid(this), QStringLiteral("SSTbl"));
    SSTbl->setMaxCols(2);
    SSTbl->setHeaderText(2, QStringLiteral("データベースのテーブル選択"));
    SSTbl->setColumnHidden(0, true);
    SSTbl->setColWidth(2, 240);
    cmdTblAdd = Named(new QPushButton(QStringLiteral("テーブル追加 (&N)"), this),
                      QStringLiteral("cmdTblAdd"));
    cmdTblDel = Named(new QPushButton(QStringLiteral("テーブル削除 (&C)"), this),
                      QStringLiteral("cmdTblDel"));

    Label4 = Named(new QLabel(QStringLiteral("項目名"), this), QStringLiteral("Label4"));
    txtFld = Named(new QLineEdit(this), QStringLiteral("txtFld"));
    SSFld = Named(new SpreadGrid(this), QStringLiteral("SSFld"));
    SSFld->setMaxCols(5);
    SSFld->setHeaderText(kName, QStringLiteral("データベースの項目"));
    // setColumnHidden is given c - 1 while the text calls use c, the same shift as index 0 hidden
    // on SSTbl; the kPos through kAttr columns are hidden and kName is left.
    for (int c = kPos; c < kName; ++c) SSFld->setColumnHidden(c - 1, true);
    SSFld->setColWidth(kName, 240);
    cmdFldAdd =
        Named(new QPushButton(QStringLiteral("項目追加 (&A)"), this), QStringLiteral("cmdFldAdd"));
    cmdFldDel =
        Named(new QPushButton(QStringLiteral("項目削除 (&D)"), this), QStringLiteral("cmdFldDel"));
    cmdUpDown[0] =
        Named(new QPushButton(QStringLiteral("↑"), this), QStringLiteral("cmdUpDown(0)"));
    cmdUpDown[1] =
        Named(new QPushButton(QStringLiteral("↓"), this), QStringLiteral("cmdUpDown(1)"));

    Text1 = Named(new QPlainTextEdit(this), QStringLiteral("Text1"));
    Text1->setReadOnly(true);
    Text1->setPlainText(
        QStringLiteral("画面の情報をよく確認後、最後に「更新」ボタンをクリックしてください。\n\n"
                       "自信のないときは更新せずに「終了」ボタンをクリックしてください。\n"
                       "全ての操作がキャンセルされます。\n"));
    Text1->setMaximumHeight(Text1->fontMetrics().height() * 6);
    pro = Named(new QProgressBar(this), QStringLiteral("pro"));
    // An idle bar; FuncUpdate sets range and value from the apply's progress.
    pro->setRange(0, 1);
    pro->setValue(0);
    cmdOK = Named(new QPushButton(QStringLiteral("更新 (&O)"), this), QStringLiteral("cmdOK"));
    cmdEnd = Named(new QPushButton(QStringLiteral("終了 (&Q)"), this), QStringLiteral("cmdEnd"));

    auto* tables = new QGridLayout;
    tables->addWidget(Label3, 0, 0);
    tables->addWidget(txtTbl, 0, 1);
    tables->addWidget(SSTbl, 1, 0, 1, 2);
    auto* tableButtons = new QHBoxLayout;
    tableButtons->addWidget(cmdTblAdd);
    tableButtons->addWidget(cmdTblDel);
    tables->addLayout(tableButtons, 2, 0, 1, 2);
    auto* fields = new QGridLayout;
    fields->addWidget(Label4, 0, 0);
    fields->addWidget(txtFld, 0, 1);
    fields->addWidget(SSFld, 1, 0, 1, 2);
    auto* fieldButtons = new QHBoxLayout;
    for (QPushButton* b : {cmdFldAdd, cmdFldDel, cmdUpDown[0], cmdUpDown[1]})
        fieldButtons->addWidget(b);
    fields->addLayout(fieldButtons, 2, 0, 1, 2);
    auto* grids = new QHBoxLayout;
    grids->addLayout(tables, 1);
    grids->addLayout(fields, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(pro, 1);
    bottom->addWidget(cmdOK);
    bottom->addWidget(cmdEnd);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblTitle);
    layout->addLayout(grids, 1);
    layout->addWidget(Text1);
    layout->addLayout(bottom);
    resize(760, 600);

    // Focus leaving either name box runs the blank-name checks in eventFilter.
    txtTbl->installEventFilter(this);
    txtFld->installEventFilter(this);
    // Typing renames the active table in column 2 only; column 1 keeps the stored name, and
    // stagedTables hands both to the apply.
    connect(txtTbl, &QLineEdit::textChanged, this, [this](const QString& t) {
        const int row = SSTbl->activeRow();
        if (row >= 1 && row <= SSTbl->maxRows()) SSTbl->setText(row, 2, t);
    });
    // The fixed key rows before kFirstUserRow are never renamed from the box.
    connect(txtFld, &QLineEdit::textChanged, this, [this](const QString& t) {
        const int row = SSFld->activeRow();
        if (row >= kFirstUserRow && row <= SSFld->maxRows()) SSFld->setText(row, kName, t);
    });
    // Row 0 is the header; a click there shows nothing.
    connect(SSTbl, &SpreadGrid::cellClicked, this, [this](int, int row) {
        if (row >= 1) showTable(SSTbl->activeRow());
    });
    // Every move of the active row, not only clicks and arrows, shows the
    // row now active, so typing never renames another row than the one shown.
    connect(SSTbl, &SpreadGrid::activeRowChanged, this, [this](int row) { showTable(row); });
    connect(SSFld, &SpreadGrid::cellClicked, this, [this](int, int row) {
        if (row >= 1) setBoxText(txtFld, SSFld->text(SSFld->activeRow(), kName));
    });
    connect(SSFld, &SpreadGrid::activeRowChanged, this,
            [this](int row) { setBoxText(txtFld, SSFld->text(row, kName)); });
    // Leaving a user column row while the name box is blank is cancelled, unless the move is the
    // code's own (moving_).
    connect(SSFld, &SpreadGrid::activeRowAboutToChange, this,
            [this](int oldRow, int, bool* cancel) {
                if (!moving_ && oldRow >= kFirstUserRow && txtFld->text().trimmed().isEmpty())
                    *cancel = true;
            });
    connect(cmdTblAdd, &QPushButton::clicked, this, [this] { cmdTblAdd_Click(); });
    connect(cmdTblDel, &QPushButton::clicked, this, [this] { cmdTblDel_Click(); });
    connect(cmdFldAdd, &QPushButton::clicked, this, [this] { cmdFldAdd_Click(); });
    connect(cmdFldDel, &QPushButton::clicked, this, [this] { cmdFldDel_Click(); });
    connect(cmdUpDown[0], &QPushButton::clicked, this, [this] { cmdUpDown_Click(0); });
    connect(cmdUpDown[1], &QPushButton::clicked, this, [this] { cmdUpDown_Click(1); });
    connect(cmdOK, &QPushButton::clicked, this, [this] { FuncUpdate(); });
    connect(cmdEnd, &QPushButton::clicked, this, &QWidget::close);
}

Frm01010::~Frm01010() {
    // The boxes lose the focus while the window goes away; no checks then.
    txtTbl->removeEventFilter(this);
    txtFld->removeEventFilter(this);
}

// Fails when the catalog can't be read; otherwise the first table is made active, if there is any,
// and its columns are loaded.
bool Frm01010::load() {
    if (!fillTables()) return false;
    if (SSTbl->maxRows() > 0) SSTbl->setActiveCell(1, 2);
    showTable(SSTbl->activeRow());
    CentreOnScreen(this, true);
    return true;
}

// The grid is cleared, given 500 rows and grown by 500 whenever more data tables come, then cut to
// the count found; e.g. 3 tables leave 3 rows. Both columns get the stored name, so a fresh grid
// holds no pending renames.
bool Frm01010::fillTables() {
    Error e;
    QList<db::TableInfo> all;
    if (!db::Catalog(data_).tables(&all, &e)) {
        ShowErr(e);
        return false;
    }
    SSTbl->setMaxRows(0);
    SSTbl->setMaxRows(500);
    int row = 0;
    for (const db::TableInfo& t : all) {
        if (!IsDataTable(t)) continue;
        ++row;
        if (row > SSTbl->maxRows()) SSTbl->setMaxRows(SSTbl->maxRows() + 500);
        SSTbl->setText(row, 1, t.name);
        SSTbl->setText(row, 2, t.name);
    }
    SSTbl->setMaxRows(row);
    return true;
}

void Frm01010::showTable(int row) {
    setBoxText(txtTbl, SSTbl->text(row, 2));
    SetSSField(row);
}

// The blocker keeps textChanged from writing the shown name back into the grid as an edit.
void Frm01010::setBoxText(QLineEdit* box, const QString& text) {
    // Showing a row's name is not an edit of the active row.
    const QSignalBlocker block(box);
    box->setText(text);
}

// Marks the move as the code's own, so activeRowAboutToChange never cancels it.
void Frm01010::setFieldRow(int row) {
    moving_ = true;
    SSFld->setActiveCell(row, kName);
    moving_ = false;
}

// Fills SSFld for the SSTbl row whose stored name sits in column 1. A row with no stored name, or
// one the catalog no longer has, gets only the fixed key columns. Otherwise each stored column
// fills one row with its zero-based position, type, size, attributes and name. A catalog error
// leaves fieldsValid_ false, so FuncUpdate refuses until a table is shown again.
bool Frm01010::SetSSField(int row) {
    // Refilling the grid is no leaving of a row by the user.
    const QScopedValueRollback guard(moving_, true);
    const QString stored = SSTbl->text(row, 1);
    fieldsOf_ = stored;
    fieldsValid_ = false;  // until the grid really holds this table's columns
    Error e;
    QList<db::TableInfo> all;
    db::Catalog cat(data_);
    if (!cat.tables(&all, &e)) {
        ShowErr(e);
        return false;
    }
    const bool exists = std::any_of(all.begin(), all.end(),
                                    [&](const db::TableInfo& t) { return t.name == stored; });
    if (stored.isEmpty() || !exists) {
        CreateKey();
        fieldsValid_ = true;
        return true;
    }
    QList<db::FieldInfo> columns;
    if (!cat.columns(stored, &columns, &e)) {
        ShowErr(e);
        return false;
    }
    SSFld->setMaxRows(0);
    // At least 500 rows while filling, then cut to the column count.
    SSFld->setMaxRows(std::max<int>(500, columns.size()));
    for (int i = 0; i < columns.size(); ++i) {
        const db::FieldInfo& c = columns[i];
        SSFld->setText(i + 1, kPos, QString::number(i));
        SSFld->setText(i + 1, kType, QString::number(c.type));
        SSFld->setText(i + 1, kSize, QString::number(c.definedSize));
        SSFld->setText(i + 1, kAttr, QString::number(c.attributes));
        SSFld->setText(i + 1, kName, c.name);
    }
    SSFld->setMaxRows(columns.size());
    // Activates the first user column, or the last row when the table has only fixed columns; e.g.
    // 3 columns make row 3 active.
    setFieldRow(std::min<int>(kFirstUserRow, columns.size()));
    setBoxText(txtFld, SSFld->text(SSFld->activeRow(), kName));
    fieldsValid_ = true;
    return true;
}

// Resets SSFld to the fixed key columns of a new table, with type, size and name from
// FixedDataColumns and position and attributes from the two arrays. The arrays hold five entries,
// so kFixedColumns must not exceed five, and FixedDataColumns must return at least kFixedColumns
// columns.
void Frm01010::CreateKey() {
    const QScopedValueRollback guard(moving_, true);
    setBoxText(txtFld, QString());
    SSFld->setMaxRows(0);
    SSFld->setMaxRows(kFixedColumns);
    const QList<db::FieldInfo> fixed = db::FixedDataColumns();
    const int positions[] = {1, 2, 3, 4, 4};
    const int attributes[] = {106, 122, 122, 122, 106};
    for (int i = 0; i < kFixedColumns; ++i) {
        SSFld->setText(i + 1, kPos, QString::number(positions[i]));
        SSFld->setText(i + 1, kType, QString::number(fixed[i].type));
        SSFld->setText(i + 1, kSize, QString::number(fixed[i].definedSize));
        SSFld->setText(i + 1, kAttr, QString::number(attributes[i]));
        SSFld->setText(i + 1, kName, fixed[i].name);
    }
}

// Fills a new user column: the empty position marks it as not stored, so cmdFldDel asks about no
// data for it, and the name stays blank until typed.
void Frm01010::CreateFld(int row) {
    SSFld->setText(row, kPos, QString());
    SSFld->setText(row, kType, QString::number(db::adLongVarWChar));
    SSFld->setText(row, kSize, QString::number(db::kMemoSize));
    SSFld->setText(row, kAttr, QStringLiteral("234"));
    SSFld->setText(row, kName, QString());
}

// Appends a blank table row; its empty stored name matches the cleared fieldsOf_ in FuncUpdate's
// check, and the field grid starts from the fixed key columns.
void Frm01010::cmdTblAdd_Click() {
    const int row = SSTbl->maxRows() + 1;
    SSTbl->setMaxRows(row);
    SSTbl->setActiveCell(row, 2);
    setBoxText(txtTbl, QString());
    txtTbl->setFocus();
    fieldsOf_.clear();
    CreateKey();
    fieldsValid_ = true;
}

void Frm01010::cmdTblDel_Click() {
    // The last table can't be removed, and a grid with no rows does nothing.
    if (SSTbl->maxRows() == 1) {
        ShowMessage(QStringLiteral("テーブルを全て削除することはできません。"));
        return;
    }
    if (SSTbl->maxRows() < 1) return;
    const int row = SSTbl->activeRow();
    const QString stored = SSTbl->text(row, 1);
    // A row never stored (empty column 1) is dropped without asking; a stored one first shows how
    // many data rows and mail types depend on it. Either way the drop is only staged until 更新.
    if (!stored.isEmpty()) {
        Usage use;
        Error e;
        if (!TableUsage(control_, data_, stored, &use, &e)) {
            ShowErr(e);
            return;
        }
        QString text = QStringLiteral(
                           "テーブル「%1」を削除してもよろしいですか？\n"
                           "更新すると、データ %2 件も削除されます。")
                           .arg(stored)
                           .arg(use.rows);
        if (use.mailTypes > 0)
            text += QStringLiteral("\nこのテーブルに取り込むメールの種類が %1 件あります。")
                        .arg(use.mailTypes);
        if (AskYesNo(text) != MsgAnswer::Yes) return;
    }
    SSTbl->deleteRow(row);
    SSTbl->setMaxRows(SSTbl->maxRows() - 1);
    // Keeps the same row active, or the new last one; e.g. deleting row 4 of 4 activates row 3.
    SSTbl->setActiveCell(std::min(row, SSTbl->maxRows()), 2);
    showTable(SSTbl->activeRow());
}

void Frm01010::cmdFldAdd_Click() {
    if (SSFld->maxRows() >= kMaxColumns) {
        ShowMessage(QStringLiteral("1つのテーブルの項目は%1個までです。").arg(kMaxColumns));
        return;
    }
    const int row = SSFld->maxRows() + 1;
    SSFld->setMaxRows(row);
    setFieldRow(row);
    setBoxText(txtFld, QString());
    txtFld->setFocus();
    CreateFld(row);
}

void Frm01010::cmdFldDel_Click() {
    // Nothing is deleted from a grid of fewer than two rows.
    if (SSFld->maxRows() < 2) return;
    const int row = SSFld->activeRow();
    // The intake and the rebuild rely on the fixed columns.
    if (row < kFirstUserRow) {
        ShowMessage(
            QStringLiteral("ID、登録日時、更新日時、メールの種類、メールの件名は削除できません。"));
        return;
    }
    // kPos holds the position the column had when stored, which travels with the row in
    // cmdUpDown_Click and survives renames, so it indexes the stored column names; rows added here
    // have none and skip the usage question.
    const QString stored = SSFld->text(row, kPos);
    if (!stored.isEmpty() && !fieldsOf_.isEmpty()) {
        // The stored column's name, whatever the grid calls it now.
        QStringList before;
        Usage use;
        Error e;
        const int pos = stored.toInt();
        if (!db::Catalog(data_).columnNames(fieldsOf_, &before, &e) ||
            (pos >= 0 && pos < before.size() &&
             !ColumnUsage(control_, data_, fieldsOf_, before[pos], &use, &e))) {
            ShowErr(e);
            return;
        }
        // The user is asked only when the column holds data rows or rules; answering No keeps the
        // row.
        if ((use.rows > 0 || use.rules > 0) &&
            AskYesNo(
                QStringLiteral("項目「%1」には、データ %2 件と項目振分の設定 %3 件があります。\n"
                               "更新すると、これらも削除されます。削除してもよろしいですか？")
                    .arg(SSFld->text(row, kName))
                    .arg(use.rows)
                    .arg(use.rules)) != MsgAnswer::Yes)
            return;
    }
    // The deletion and the reselection are the code's own moves and are never refused for a blank
    // name.
    const QScopedValueRollback guard(moving_, true);
    SSFld->deleteRow(row);
    SSFld->setMaxRows(SSFld->maxRows() - 1);
    setFieldRow(std::min(row, SSFld->maxRows()));
    setBoxText(txtFld, SSFld->text(SSFld->activeRow(), kName));
}

// index 0 moves the active column up and 1 moves it down, swapping all five cells with the
// neighbour, stored position included. Neither move touches the fixed rows: up works only from
// rows after kFirstUserRow, down only from user rows before the last. E.g. at kFirstUserRow + 1,
// up swaps with kFirstUserRow and makes it active.
void Frm01010::cmdUpDown_Click(int index) {
    const int row = SSFld->activeRow();
    int other = 0;
    if (index == 0) {
        if (row <= kFirstUserRow) return;
        other = row - 1;
    } else {
        if (row < kFirstUserRow || row >= SSFld->maxRows()) return;
        other = row + 1;
    }
    for (int c = kPos; c <= kName; ++c) {
        const QString t = SSFld->text(row, c);
        SSFld->setText(row, c, SSFld->text(other, c));
        SSFld->setText(other, c, t);
    }
    setFieldRow(other);
}

// Scans from the bottom and returns the last row whose cell in col is blank after trimming, or 0
// when every row has text.
int Frm01010::lastEmptyRow(SpreadGrid* grid, int col) const {
    for (int r = grid->maxRows(); r >= 1; --r)
        if (grid->text(r, col).trimmed().isEmpty()) return r;
    return 0;
}

// A blank table name is refused while the field grid has rows: the user is told and the focus
// returns. If the active row already shows a name, the blank row is elsewhere, so the last blank
// row is made active and its fields are reloaded.
void Frm01010::txtTbl_LostFocus() {
    if (!txtTbl->text().trimmed().isEmpty() || SSFld->maxRows() < 1) return;
    ShowMessage(QStringLiteral("テーブル名には必ず何か入力してください。"));
    txtTbl->setFocus();
    if (!SSTbl->text(SSTbl->activeRow(), 2).isEmpty()) {
        const int row = lastEmptyRow(SSTbl, 2);
        // The field grid follows the table it belongs to.
        if (row > 0) {
            SSTbl->setActiveCell(row, 2);
            SetSSField(row);
        }
    }
}

// Only user column rows are checked, and only in a grid of at least two rows; a blank name brings
// the focus back and reselects the last row with a blank name.
void Frm01010::txtFld_LostFocus() {
    if (!txtFld->text().trimmed().isEmpty() || SSFld->activeRow() < kFirstUserRow ||
        SSFld->maxRows() < 2)
        return;
    ShowMessage(QStringLiteral("項目名には必ず何か入力してください。"));
    txtFld->setFocus();
    const int row = lastEmptyRow(SSFld, kName);
    if (row > 0) setFieldRow(row);
}

// checking_ keeps the messages and setFocus calls inside the checks from starting them again, and
// a hidden window is not checked; the event is passed on in every case.
bool Frm01010::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut && !checking_ && isVisible()) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // A box or another window taking the focus is not leaving the field.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            checking_ = true;
            if (watched == txtTbl) txtTbl_LostFocus();
            if (watched == txtFld) txtFld_LostFocus();
            checking_ = false;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// One entry per SSTbl row in grid order: the stored name, then the shown name.
QList<StagedTable> Frm01010::stagedTables() const {
    QList<StagedTable> out;
    for (int r = 1; r <= SSTbl->maxRows(); ++r) out.append({SSTbl->text(r, 1), SSTbl->text(r, 2)});
    return out;
}

// The position stays text, empty for new columns; type, size and attributes are converted with
// toInt.
QList<StagedField> Frm01010::stagedFields() const {
    QList<StagedField> out;
    for (int r = 1; r <= SSFld->maxRows(); ++r)
        out.append({SSFld->text(r, kPos), SSFld->text(r, kType).toInt(),
                    SSFld->text(r, kSize).toInt(), SSFld->text(r, kAttr).toInt(),
                    SSFld->text(r, kName)});
    return out;
}

// Applies the staged grids in one SchemaApply run, only when the field grid was filled for the
// active table. The stored column names are read before the run, since the run changes them;
// afterwards FollowColumnChanges moves the rules in the control database to the new names. On
// success both grids are reloaded from the database and the applied table is reselected by name.
bool Frm01010::FuncUpdate() {
    const int selected = SSTbl->activeRow();
    if (selected < 1 || selected > SSTbl->maxRows()) return false;
    // Stored positions describe the table the field grid was filled for;
    // applied to another table they would mix up its data.
    if (!fieldsValid_ || SSTbl->text(selected, 1) != fieldsOf_) {
        ShowWarn(
            QStringLiteral("なぜか？項目の一覧が選択中のテーブルのものではありません。"
                           "テーブルを選択し直してください。"));
        return false;
    }
    QList<StagedTable> tables = stagedTables();
    const QList<StagedField> fields = stagedFields();
    // The rules name columns as they were stored; they follow the apply.
    QStringList storedColumns;
    Error e;
    if (!fieldsOf_.isEmpty() && !db::Catalog(data_).columnNames(fieldsOf_, &storedColumns, &e)) {
        ShowErr(e);
        return false;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    pro->setValue(0);
    SchemaApply apply(data_);
    apply.setProgress([this](int value, int max) {
        pro->setRange(0, max);
        pro->setValue(value);
        pro->repaint();
    });
    // selected - 1 turns the one-based grid row into a zero-based index into tables.
    const bool ok = apply.run(&tables, selected - 1, fields);
    RestoreCursor();
    pro->setValue(0);
    if (!ok) {
        // A bad table name is shown on its own row: failedTable is zero-based, so the row is index
        // + 1, and the field grid is refilled for that row.
        if (apply.failure() == SchemaApply::Failure::TableName) {
            const int row = apply.failedTable() + 1;
            SSTbl->setActiveCell(row, 2);
            SetSSField(row);
            SSTbl->setFocus();
            ShowMessage(apply.error().description);
        } else {
            ShowErr(apply.error());
        }
        return false;
    }
    // Failure here only warns, because the tables have already been changed.
    if (!fieldsOf_.isEmpty() &&
        !FollowColumnChanges(control_, fieldsOf_, ChangedColumns(storedColumns, fields), &e))
        ShowErr(QStringLiteral("テーブルは更新しましたが、項目振分の設定を新しい項目名に"
                               "合わせられませんでした。項目振分の設定を確認してください。\n") +
                e.description);
    ShowMessage(QStringLiteral("更新終了！！"));
    // The grids now describe the database again, so a second apply starts
    // from what is stored.
    const QString name = tables[selected - 1].name;
    if (!fillTables()) {
        // The grids no longer describe the database: no apply from them.
        fieldsValid_ = false;
        return true;
    }
    // Falls back to row 1 when no row has that name; when several match, the last one wins.
    int row = 1;
    for (int r = 1; r <= SSTbl->maxRows(); ++r)
        if (SSTbl->text(r, 1) == name) row = r;
    if (SSTbl->maxRows() > 0) SSTbl->setActiveCell(row, 2);
    showTable(SSTbl->activeRow());
    return true;
}

}  // namespace qlt::tabledesigner
