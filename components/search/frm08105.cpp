/*
 * Record editor window: grid SS holds the rows found, and beside it one label and one line edit
 * per column mirror the active row. ShowRow copies the grid into the boxes when the active row
 * changes, after a sort, on show and when row mode is turned on. GetChangedFields compares trimmed
 * grid and box texts to find edits, and moving rows, sorting, adding a record or closing asks
 * before dropping them. New, update and delete go through RecordStore, and the grid changes only
 * after the store succeeds. ownMove_ is set around moves the code makes itself, so the row-change
 * handler neither asks nor reloads.
 */
#include "frm08105.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include "formsupport.h"
#include "gridlayout.h"
#include "messages.h"
#include "routines.h"
#include "searchdates.h"
#include "searchsql.h"
#include "selectonfocus.h"
#include "spreadgrid.h"

namespace qlt::search {

namespace {

const QString kCrLf = QStringLiteral("\r\n");
const QString kDropOnMove = QStringLiteral("更新しないでよろしいのですか？");
const QString kDropOnClose = QStringLiteral("更新しないで終了してよろしいのですか？");
// Grid and box index of the update time, set after each successful update.
constexpr int kUpdatedColumn = 3;
// ID, the two times and the mail type are never written from the fields.
constexpr int kLastFixedColumn = 4;

}  // namespace

// clock_ supplies the time that insert and update pass to the store.
Frm08105::Frm08105(db::Connection& controlDb, db::Connection& dataDb, const QString& tableName,
                   const QString& pSheetName, const QString& pVer, QWidget* parent)
    : QWidget(parent, Qt::Window),
      store_(controlDb, dataDb, tableName),
      clock_([] { return QDateTime::currentDateTime(); }) {
    setWindowModality(Qt::ApplicationModal);
    // The window deletes itself when closed, which is what nulls the search window's QPointer to
    // it.
    setAttribute(Qt::WA_DeleteOnClose);

    lblTitle = SetUpComponentWindow(this, QStringLiteral("frm08105"), tableName, pSheetName, pVer);
    setWindowTitle(ScreenTitle(QStringLiteral("データの修正・追加"), pVer));

    SS = Named(new SpreadGrid(this), QStringLiteral("SS"));

    auto* fields = new QWidget;
    auto* form = new QFormLayout(fields);
    // Labels and boxes are numbered from 1 so that index i matches grid column i.
    for (int i = 1; i <= kMaxFields; ++i) {
        lbl[i] = Named(new QLabel(fields), QStringLiteral("lbl(%1)").arg(i));
        txt[i] = Named(new QLineEdit(fields), QStringLiteral("txt(%1)").arg(i));
        form->addRow(lbl[i], txt[i]);
    }
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setWidget(fields);

    chkMode = Named(new QCheckBox(QStringLiteral("行モード　"), this), QStringLiteral("chkMode"));
    Text1 = Named(new QPlainTextEdit(this), QStringLiteral("Text1"));
    Text1->setPlainText(QStringLiteral(
        " 行モードをはずすと複数行のセルを\n クリップボードへコピーする事ができます。\n (Ctrl+C)"));
    Text1->setReadOnly(true);
    Text1->setFrameShape(QFrame::NoFrame);
    Text1->setFixedHeight(Text1->fontMetrics().lineSpacing() * 4);
    cmdNew =
        Named(new QPushButton(QStringLiteral("新規データ (&N)"), this), QStringLiteral("cmdNew"));
    cmdUpd =
        Named(new QPushButton(QStringLiteral("データ更新 (&U)"), this), QStringLiteral("cmdUpd"));
    cmdDel =
        Named(new QPushButton(QStringLiteral("データ削除 (&C)"), this), QStringLiteral("cmdDel"));
    cmdEnd = Named(new QPushButton(QStringLiteral("終了 (&Q)"), this), QStringLiteral("cmdEnd"));

    auto* side = new QVBoxLayout;
    side->addWidget(scroll, 1);
    side->addWidget(chkMode);
    side->addWidget(Text1);
    for (QPushButton* b : {cmdNew, cmdUpd, cmdDel, cmdEnd}) side->addWidget(b);
    auto* sideWidget = new QWidget(this);
    sideWidget->setLayout(side);
    auto* split = new QSplitter(this);
    split->addWidget(SS);
    split->addWidget(sideWidget);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblTitle);
    layout->addWidget(split, 1);
    resize(1000, 680);

    // Row mode starts on, matching the checked box.
    chkMode->setChecked(true);
    SS->setRowMode(true);

    // Turning row mode back on reloads the boxes from the active row; turning it off leaves them
    // as they are.
    connect(chkMode, &QCheckBox::clicked, this, [this](bool on) {
        SS->setRowMode(on);
        if (on) ShowRow(SS->activeRow());
    });
    connect(SS, &SpreadGrid::activeRowAboutToChange, this,
            [this](int oldRow, int newRow, bool* cancel) {
                // Moves made by moveTo or FuncDelete skip the question and the reload.
                if (ownMove_) return;
                // Answering No cancels the move, so the old row stays active and the typed texts
                // are kept; otherwise the boxes are loaded from the new row.
                const QString l = GetChangedFields(oldRow);
                if (!l.isEmpty() && AskYesNo(l + kCrLf + QStringLiteral(" が書き換わっています。") +
                                                 kCrLf + kDropOnMove,
                                             MsgIcon::None) == MsgAnswer::No) {
                    *cancel = true;
                    return;
                }
                ShowRow(newRow);
            });
    // Only a click on the header row (row 0) sorts.
    connect(SS, &SpreadGrid::cellClicked, this, [this](int col, int row) {
        if (row != 0) return;
        // Sorting reloads the fields from the grid; typed changes would go unasked.
        if (!confirmDrop(kDropOnMove)) return;
        SortSpread(SS, col, 0);
        ShowRow(SS->activeRow());
    });
    connect(cmdNew, &QPushButton::clicked, this, [this] {
        if (confirmDrop(kDropOnMove)) FuncInsert();
    });
    connect(cmdUpd, &QPushButton::clicked, this, [this] {
        // Nothing is written unless some box differs from its grid cell.
        if (GetChangedFields(SS->activeRow()).isEmpty()) {
            ShowMessage(QStringLiteral("どこも書き換わっていません。"));
            return;
        }
        // Any answer other than No goes ahead.
        if (AskYesNo(QStringLiteral("更新してもよろしいですか？")) != MsgAnswer::No) FuncUpdate();
    });
    connect(cmdDel, &QPushButton::clicked, this, [this] {
        // Delete does nothing on an empty grid.
        if (SS->maxRows() < 1) return;
        if (AskYesNo(QStringLiteral("削除してもよろしいですか？")) != MsgAnswer::No) FuncDelete();
    });
    connect(cmdEnd, &QPushButton::clicked, this, [this] {
        // Before closing, row mode is switched back on and the boxes are reloaded from the active
        // row; close then runs closeEvent.
        if (!SS->rowMode()) {
            chkMode->setChecked(true);
            SS->setRowMode(true);
            ShowRow(SS->activeRow());
        }
        close();
    });
    for (int i = 1; i <= kMaxFields; ++i) SelectOnFocus::install(txt[i]);
    // Typing into a box that is never stored would only earn a warning later.
    for (int i = 1; i <= kLastFixedColumn; ++i) {
        txt[i]->setReadOnly(true);
        QPalette p = txt[i]->palette();
        p.setColor(QPalette::Base, p.color(QPalette::Window));
        txt[i]->setPalette(p);
        txt[i]->setToolTip(QStringLiteral("この項目は変更できません。"));
    }
}

// Column widths are stored under the title text; SaveColWidth in closeEvent writes them back under
// the same key.
bool Frm08105::load() {
    if (!SetFieldsName()) return false;
    LoadColWidth(lblTitle->text(), SS);
    CentreOnScreen(this);
    return true;
}

// More columns than kMaxFields are refused outright. Boxes past the last column are hidden, and
// columnCount_ bounds what update and delete touch.
bool Frm08105::SetFieldsName() {
    Error e;
    QStringList columns;
    if (!store_.columns(&columns, &e)) {
        ShowErr(e);
        return false;
    }
    const int n = int(columns.size());
    if (n > kMaxFields) {
        ShowErr(
            QStringLiteral("項目数が多すぎます。表示できる項目は%1個までです。").arg(kMaxFields));
        return false;
    }
    SS->setMaxCols(n);
    for (int i = 1; i <= n; ++i) {
        const QString name = columns[i - 1];
        SS->setHeaderText(i, name);
        lbl[i]->setText(name + u':');
        txt[i]->setProperty("fieldName", name);
        txt[i]->setText(QString());
    }
    columnCount_ = n;
    for (int i = n + 1; i <= kMaxFields; ++i) {
        txt[i]->hide();
        lbl[i]->hide();
    }
    return true;
}

// On first show with rows but no current cell, row 1 is selected through moveTo so that nothing is
// asked.
void Frm08105::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (SS->maxRows() > 0 && !SS->currentIndex().isValid()) moveTo(1);
    ShowRow(SS->activeRow());
}

// Copies at most kMaxFields cells of the row into the boxes.
void Frm08105::ShowRow(int row) {
    for (int i = 1; i <= SS->maxCols() && i <= kMaxFields; ++i) txt[i]->setText(SS->text(row, i));
}

// Returns the joined labels of the changed fields, each already ending in ':'. With edits to お名前
// and 住所 the result is "お名前:住所:". An empty grid reports no change.
QString Frm08105::GetChangedFields(int row) const {
    if (SS->maxRows() == 0) return QString();
    QString l;
    for (int i = 1; i <= SS->maxCols() && i <= kMaxFields; ++i)
        if (TrimBlanks(SS->text(row, i)) != TrimBlanks(txt[i]->text())) l += lbl[i]->text();
    return l;
}

// True when nothing changed or when the user answers anything other than No.
bool Frm08105::confirmDrop(const QString& question) const {
    const QString l = GetChangedFields(SS->activeRow());
    return l.isEmpty() ||
           AskYesNo(l + kCrLf + QStringLiteral(" が書き換わっています。") + kCrLf + question,
                    MsgIcon::None) != MsgAnswer::No;
}

// Selects column 1 of the row without triggering the row-change question.
void Frm08105::moveTo(int row) {
    ownMove_ = true;
    SS->setActiveCell(row, 1);
    ownMove_ = false;
}

// taken means a record with the new ID already exists; a warning is shown and no grid row is
// added. On success a row is appended with the ID, the stamp as both creation and update time, and
// HandAddedSubject in column 5. The new row is then selected, loaded into the boxes and focus goes
// to box 5.
bool Frm08105::FuncInsert() {
    Error e;
    QString id;
    QDateTime stamp;
    bool taken = false;
    if (!store_.insert(clock_(), &id, &stamp, &taken, &e)) {
        ShowErr(e);
        return false;
    }
    if (taken) {
        ShowWarn(QStringLiteral("なぜか？テーブルに、ID=") + id +
                 QStringLiteral(" のレコードが既に存在します。"));
        return false;
    }

    const int row = SS->maxRows() + 1;
    SS->setMaxRows(row);
    if (row > 1) SS->setRowHeight(row - 1, SS->rowHeight(0));
    const QString when = GeneralDateText(stamp);
    SS->setText(row, 1, id);
    SS->setText(row, 2, when);
    SS->setText(row, 3, when);
    SS->setText(row, 5, HandAddedSubject());
    moveTo(row);
    ShowRow(row);
    txt[5]->setFocus();
    return true;
}

// values maps each grid column from 5 to columnCount_ to its new box text, but only where the box
// and cell differ after TrimBlanks. found false means the row the grid shows is gone from the
// database.
bool Frm08105::FuncUpdate() {
    const int row = SS->activeRow();
    if (row < 1 || row > SS->maxRows()) return false;
    // Only what the user changed is written: an untouched field keeps its
    // stored text exactly, leading blanks and NULL included.
    QMap<int, QString> values;
    for (int i = 5; i <= columnCount_; ++i)
        if (TrimBlanks(SS->text(row, i)) != TrimBlanks(txt[i]->text()))
            values.insert(i, NullToBlank(txt[i]->text()));
    Error e;
    bool found = false;
    QDateTime stamp;
    // The row is the one the grid shows, whatever was typed into the ID field;
    // another user's change since it was shown is not overwritten.
    QStringList shown;
    for (int i = 1; i <= SS->maxCols(); ++i) shown << SS->text(row, i);
    // The record is identified by the ID in grid column 1, and the full row as shown is passed
    // along for comparison.
    if (!store_.updateColumns(SS->text(row, 1), &values, clock_(), &found, &stamp, &e, &shown)) {
        ShowErr(e);
        return false;
    }
    if (!found) {
        ShowWarn(QStringLiteral("なぜか？更新対象の顧客がデータベースにありません。"));
        return false;
    }
    // The grid shows what was stored, and only once it is stored.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        SS->setText(row, it.key(), it.value());
    const QString when = GeneralDateText(stamp);
    SS->setText(row, kUpdatedColumn, when);
    txt[kUpdatedColumn]->setText(when);
    return true;
}

// The store deletes first, by the grid's ID. The grid row is then removed with ownMove_ set, so
// the row-change handler does not ask about the row being deleted. The same index stays selected,
// or the new last row: deleting row 2 of 3 selects the former row 3, and deleting row 3 of 3
// selects row 2.
bool Frm08105::FuncDelete() {
    const int row = SS->activeRow();
    if (row < 1 || row > SS->maxRows()) return false;
    Error e;
    if (!store_.remove(SS->text(row, 1), &e)) {
        ShowErr(e);
        return false;
    }
    ownMove_ = true;
    SS->deleteRow(row);
    SS->setMaxRows(SS->maxRows() - 1);
    ownMove_ = false;
    if (SS->maxRows() > 0) {
        moveTo(std::min(row, SS->maxRows()));
        ShowRow(SS->activeRow());
    } else {
        // With no rows left the boxes are cleared, since there is nothing to load them from.
        for (int i = 1; i <= columnCount_; ++i) txt[i]->setText(QString());
    }
    return true;
}

// Refusing to drop the edits keeps the window open, and the column widths are saved only when it
// actually closes.
void Frm08105::closeEvent(QCloseEvent* e) {
    if (!confirmDrop(kDropOnClose)) {
        e->ignore();
        return;
    }
    SaveColWidth(lblTitle->text(), SS);
    QWidget::closeEvent(e);
}

}  // namespace qlt::search
