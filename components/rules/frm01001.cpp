/*
 * Edits the extraction rules of one data table: for each mail type and each shown column, a start
 * string and an end string, read from and written to the rule store. Choosing a mail type
 * (mailTypeChosen) locks the rows; calling up (cmdFindClicked, then FuncFind) fills and unlocks
 * them and sets calledUp_, which gates 更新 and the workbench. A line-break view (chkK) makes every
 * box read-only and shows a marker before each CR LF. Beside the rows, a workbench applies the
 * on-screen rules to a kept mail (refreshBench) and counts changed values over recent mails
 * (cmdChkClicked). Each row keeps what was loaded, so FuncUpdate can write untouched texts back
 * exactly as stored.
 */
#include "frm01001.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "dlgreextract.h"
#include "formsupport.h"
#include "messages.h"

namespace qlt::rules {

namespace {

// Rules hold their line breaks as CR LF. An end string that is exactly kCrLf means the value runs
// to the end of its line: FuncFind shows such rows as single-line, and FuncUpdate and
// rulesOnScreen write kCrLf for them.
const QString kCrLf = QStringLiteral("\r\n");
// Stands in the end box of a single-line row, and before each CR LF in the line-break view. It is
// never part of a rule: rulesOnScreen removes it before matching.
const QString kMarker = QStringLiteral("↓");

// A null rule string shows as an empty box.
QString Text(const QVariant& v) { return v.isNull() ? QString() : v.toString(); }

// The text of a box with every line break as CR LF, the form rules are
// stored in. Raw text, because the plain-text form turns no-break spaces
// into blanks.
QString BoxText(const QPlainTextEdit* box) {
    QString t = box->document()->toRawText();
    // QTextDocument separates blocks with U+2029, so a box holding "a", a new line and "b" yields
    // "a\r\nb".
    t.replace(QChar(QChar::ParagraphSeparator), kCrLf);
    t.replace(QChar(QChar::LineSeparator), kCrLf);
    return t;
}

void SetBoxText(QPlainTextEdit* box, const QString& text) {
    // The comparison leaves an unchanged box alone, so it emits no textChanged signal (and so no
    // refreshBench run) and its cursor does not jump to the start.
    if (BoxText(box) != text) box->setPlainText(text);
}

}  // namespace

Frm01001::Frm01001(db::Connection& controlDb, db::Connection& dataDb, const QString& tableName,
                   const QString& pSheetName, const QString& pVer, QWidget* parent)
    : QWidget(parent),
      table_(tableName),
      store_(controlDb, dataDb, tableName),
      bench_(controlDb, dataDb, tableName),
      control_(controlDb),
      data_(dataDb) {
    lblTitle = SetUpComponentWindow(this, QStringLiteral("frm01001"), tableName, pSheetName, pVer);

    lblSerch =
        Named(new QLabel(QStringLiteral("メールの種類："), this), QStringLiteral("lblSerch"));
    cboGyo = Named(new QComboBox(this), QStringLiteral("cboGyo"));
    cboGyo->setMinimumWidth(220);
    cmdFind =
        Named(new QPushButton(QStringLiteral("呼び出し (&F)"), this), QStringLiteral("cmdFind"));
    chkK = Named(new QCheckBox(QStringLiteral("改行表示"), this), QStringLiteral("chkK"));
    cmdUpd = Named(new QPushButton(QStringLiteral("更新 (&U)"), this), QStringLiteral("cmdUpd"));
    cmdEnd = Named(new QPushButton(QStringLiteral("終了 (&Q)"), this), QStringLiteral("cmdEnd"));
    cmdRe = Named(new QPushButton(QStringLiteral("過去のデータに適用 (&R)..."), this),
                  QStringLiteral("cmdRe"));
    cmdRe->setToolTip(QStringLiteral(
        "保存した振分で、保管したメールから登録済みのデータの項目を取り出し直します。"));

    // Forty rows do not fit on a screen; they scroll below the fixed controls.
    rowsArea_ = Named(new QScrollArea(this), QStringLiteral("rowsArea"));
    // Lets the panel take the area's width, so the stretch columns of the grid can widen.
    rowsArea_->setWidgetResizable(true);
    auto* rowsPanel = new QWidget(rowsArea_);
    auto* grid = new QGridLayout(rowsPanel);
    // Columns 1 and 3 hold the start and end boxes and take all the spare width.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    // Rows are built once for every slot kFirstRow..kLastRow and indexed by n itself, so rows_[0]
    // to rows_[5] stay unused; SetFieldsName decides later which rows are visible.
    for (int n = kFirstRow; n <= kLastRow; ++n) {
        Row& r = rows_[n];
        // Object names carry the row number, such as "txt(6)" or "chkF(45)".
        const QString i = QStringLiteral("(%1)").arg(n);
        r.lbl = Named(new QLabel(rowsPanel), QStringLiteral("lbl") + i);
        r.txt = Named(new QPlainTextEdit(rowsPanel), QStringLiteral("txt") + i);
        r.Label1 = Named(new QLabel(QStringLiteral("～"), rowsPanel), QStringLiteral("Label1") + i);
        r.txt2 = Named(new QPlainTextEdit(rowsPanel), QStringLiteral("txt2") + i);
        r.chkF =
            Named(new QCheckBox(QStringLiteral("複数行"), rowsPanel), QStringLiteral("chkF") + i);
        r.chkF->setToolTip(QStringLiteral("項目が改行で終わらない場合は指定してください。"));
        r.chkT =
            Named(new QCheckBox(QStringLiteral("表記ゆれ"), rowsPanel), QStringLiteral("chkT") + i);
        r.chkT->setToolTip(
            QStringLiteral("全角と半角、ハイフンや長音の違い、「：」の前後の空白を区別せずに"
                           "探します。"));
        r.lblV = Named(new QLabel(rowsPanel), QStringLiteral("lblV") + i);
        r.lblV->setMinimumWidth(160);
        r.lblV->setWordWrap(true);
        for (QPlainTextEdit* box : {r.txt, r.txt2}) {
            box->setTabChangesFocus(true);
            // Three text lines high, plus 12 pixels for the frame and margins.
            box->setFixedHeight(box->fontMetrics().lineSpacing() * 3 + 12);
            // Not editable until a mail type's rules are called up.
            box->setEnabled(false);
            paint(box, Look::NotCalledUp);
        }
        // Only the start box is filtered: eventFilter selects its whole text when it gains focus.
        r.txt->installEventFilter(this);
        const int line = n - kFirstRow;
        grid->addWidget(r.lbl, line, 0, Qt::AlignRight | Qt::AlignTop);
        grid->addWidget(r.txt, line, 1);
        grid->addWidget(r.Label1, line, 2, Qt::AlignCenter);
        grid->addWidget(r.txt2, line, 3);
        grid->addWidget(r.chkF, line, 4, Qt::AlignTop);
        grid->addWidget(r.chkT, line, 5, Qt::AlignTop);
        grid->addWidget(r.lblV, line, 6, Qt::AlignTop);
        // Only the columns of the data table get rows; SetFieldsName shows them.
        for (QWidget* w : {static_cast<QWidget*>(r.lbl), static_cast<QWidget*>(r.txt),
                           static_cast<QWidget*>(r.Label1), static_cast<QWidget*>(r.txt2),
                           static_cast<QWidget*>(r.chkF), static_cast<QWidget*>(r.chkT),
                           static_cast<QWidget*>(r.lblV)})
            w->setVisible(false);
        // Toggling chkF switches the end box between free text and the single-line marker.
        connect(r.chkF, &QCheckBox::toggled, this, [this, n] { chkFChanged(n); });
        // Any edit or any change to the tolerance check re-runs the match on the sample mail.
        connect(r.chkT, &QCheckBox::toggled, this, [this] { refreshBench(); });
        for (QPlainTextEdit* box : {r.txt, r.txt2})
            connect(box, &QPlainTextEdit::textChanged, this, [this] { refreshBench(); });
    }
    // A stretch below the last possible row keeps the shown rows packed at the top when there are
    // few of them.
    grid->setRowStretch(kLastRow - kFirstRow + 1, 1);
    rowsArea_->setWidget(rowsPanel);

    // The workbench beside the rows: a kept mail of the mail type, and what
    // the rules on screen find in it.
    auto* bench = new QWidget(this);
    cboSample = Named(new QComboBox(bench), QStringLiteral("cboSample"));
    cboSample->setToolTip(QStringLiteral("受信して保管したこのメールの種類のメール"));
    txtSample = Named(new QTextEdit(bench), QStringLiteral("txtSample"));
    txtSample->setReadOnly(true);
    txtSample->setLineWrapMode(QTextEdit::NoWrap);
    txtLast = Named(new QSpinBox(bench), QStringLiteral("txtLast"));
    // The number of most recent kept mails that cmdChkClicked checks.
    txtLast->setRange(1, 10000);
    txtLast->setValue(100);
    cmdChk =
        Named(new QPushButton(QStringLiteral("影響を確認 (&C)"), bench), QStringLiteral("cmdChk"));
    cmdChk->setToolTip(
        QStringLiteral("画面の振分で、直近のメールから登録済みの値がいくつ変わるかを数えます。"));
    lblChk = Named(new QLabel(bench), QStringLiteral("lblChk"));
    lblChk->setWordWrap(true);
    auto* checkRow = new QHBoxLayout;
    checkRow->addWidget(new QLabel(QStringLiteral("直近"), bench));
    checkRow->addWidget(txtLast);
    checkRow->addWidget(new QLabel(QStringLiteral("件"), bench));
    checkRow->addWidget(cmdChk);
    checkRow->addStretch();
    auto* benchLayout = new QVBoxLayout(bench);
    benchLayout->setContentsMargins(0, 0, 0, 0);
    benchLayout->addWidget(new QLabel(QStringLiteral("試すメール："), bench));
    benchLayout->addWidget(cboSample);
    benchLayout->addWidget(txtSample, 1);
    benchLayout->addLayout(checkRow);
    benchLayout->addWidget(lblChk);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(rowsArea_);
    split->addWidget(bench);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    // Stays disabled until loadSamples finds at least one kept mail.
    cmdChk->setEnabled(false);

    auto* search = new QHBoxLayout;
    search->addWidget(lblSerch);
    search->addWidget(cboGyo);
    search->addWidget(cmdFind);
    search->addSpacing(20);
    search->addWidget(chkK);
    search->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdRe);
    buttons->addStretch();
    buttons->addWidget(cmdUpd);
    buttons->addWidget(cmdEnd);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblTitle);
    layout->addLayout(search);
    layout->addWidget(split, 1);
    layout->addLayout(buttons);
    // A starting size only; load shrinks the window to fit the screen.
    resize(1280, 720);

    // Writing is only enabled after FuncFind has read the rules.
    cmdUpd->setEnabled(false);
    // Line breaks can only be shown for rules that have been called up.
    chkK->setEnabled(false);

    connect(cboGyo, &QComboBox::currentIndexChanged, this, [this] { mailTypeChosen(); });
    connect(cmdFind, &QPushButton::clicked, this, [this] { cmdFindClicked(); });
    connect(chkK, &QCheckBox::toggled, this, [this] { chkKChanged(); });
    connect(cmdUpd, &QPushButton::clicked, this, [this] {
        // CheckInput stops the write at the first row whose start or end string is missing.
        if (CheckInput()) FuncUpdate();
    });
    connect(cmdEnd, &QPushButton::clicked, this, &QWidget::close);
    connect(cboSample, &QComboBox::currentIndexChanged, this, [this] { sampleChosen(); });
    connect(cmdChk, &QPushButton::clicked, this, [this] { cmdChkClicked(); });
    connect(cmdRe, &QPushButton::clicked, this, [this] {
        QStringList columns;
        // The dialog gets the names of the shown columns only, in row order.
        for (int n = kFirstRow; n <= lastShownRow(); ++n) columns << rows_[n].name;
        // A modal dialog on the stack; it is destroyed once exec returns.
        reextract::DlgReextract dialog(control_, data_, table_, columns, this);
        dialog.exec();
    });
}

// Maps each Look to a palette colour, so box backgrounds follow the current style; White is the
// only fixed colour.
QColor Frm01001::colour(Look look) const {
    const QPalette& p = palette();
    switch (look) {
        case Look::NotCalledUp:
            return p.color(QPalette::Disabled, QPalette::Window);
        case Look::Window:
            return p.color(QPalette::Active, QPalette::Base);
        case Look::Menu:
            return p.color(QPalette::Active, QPalette::Button);
        case Look::White:
            break;
    }
    return Qt::white;
}

void Frm01001::paint(QPlainTextEdit* box, Look look) {
    QPalette p = box->palette();
    // Only the Base role changes, which is the background of the text area.
    p.setColor(QPalette::Base, colour(look));
    box->setPalette(p);
}

// fieldCount_ counts all columns of the table, so 12 columns show rows 6 to 12 and 60 columns show
// rows 6 to 45. With fewer than 6 columns the result is below kFirstRow, and every row loop runs
// zero times.
int Frm01001::lastShownRow() const { return std::min(fieldCount_, int(kLastRow)); }

// Gaining focus selects the whole start text; losing it collapses the selection to its start. The
// event is then passed to the base class, so the box still gets it.
bool Frm01001::eventFilter(QObject* watched, QEvent* event) {
    auto* box = qobject_cast<QPlainTextEdit*>(watched);
    // A context menu takes the focus only for a moment; the selection it
    // works on stays.
    if (box && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
        QTextCursor c = box->textCursor();
        if (event->type() == QEvent::FocusIn) {
            c.movePosition(QTextCursor::Start);
            c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        } else {
            // Dropping the selection on focus out puts the caret where the selection began.
            c.setPosition(c.selectionStart());
        }
        box->setTextCursor(c);
    }
    return QWidget::eventFilter(watched, event);
}

bool Frm01001::load() {
    // Each step shows its own error, so a failure here just returns false.
    if (!SetFieldsName() || !cboAddItem()) return false;
    if (QScreen* s = screen()) {
        // Top of the screen, centred across it; the rows scroll, so the
        // window can shrink to fit a small screen.
        const QRect r = s->availableGeometry();
        // The frame size is the window's outer size minus its client size, which is the title bar
        // and borders.
        const QSize frame = frameGeometry().size() - size();
        resize(std::min(width(), r.width() - frame.width()),
               std::min(height(), r.height() - frame.height()));
        // Centred horizontally, with the top at the top of the available area.
        move(r.x() + (r.width() - frameGeometry().width()) / 2, r.y());
    }
    CentreOnScreen(this, true);
    return true;
}

bool Frm01001::SetFieldsName() {
    Error e;
    QStringList columns;
    if (!store_.columns(&columns, &e)) {
        ShowErr(e);
        return false;
    }
    // Counts the fixed first five columns too; lastShownRow relies on that.
    fieldCount_ = int(columns.size());
    const int last = lastShownRow();
    for (int n = kFirstRow; n <= kLastRow; ++n) {
        Row& r = rows_[n];
        const bool shown = n <= last;
        // Row n gets the column at index n - 1, so row 6 gets the sixth column.
        r.name = shown ? columns[n - 1] : QString();
        r.lbl->setText(shown ? r.name + QStringLiteral(":") : QString());
        r.txt->clear();
        r.txt2->clear();
        // Clearing the loaded flag stops FuncUpdate from reusing stored strings from any earlier
        // table layout.
        r.loaded = false;
        for (QWidget* w : {static_cast<QWidget*>(r.lbl), static_cast<QWidget*>(r.txt),
                           static_cast<QWidget*>(r.Label1), static_cast<QWidget*>(r.txt2),
                           static_cast<QWidget*>(r.chkF), static_cast<QWidget*>(r.chkT),
                           static_cast<QWidget*>(r.lblV)})
            w->setVisible(shown);
    }
    // With 50 columns, for example, the warning says columns from the 46th on cannot get rules.
    if (fieldCount_ > kLastRow)
        ShowWarn(QStringLiteral("「%1」には項目が%2個あります。%3番目以降の項目には振分を設定"
                                "できません。")
                     .arg(table_)
                     .arg(fieldCount_)
                     .arg(kLastRow + 1));
    return true;
}

bool Frm01001::cboAddItem() {
    // Blocked so that clearing and filling do not run mailTypeChosen for each change of index.
    const QSignalBlocker block(cboGyo);
    cboGyo->clear();
    Error e;
    QList<MailTypeChoice> types;
    if (!store_.mailTypes(&types, &e)) {
        ShowErr(e);
        return false;
    }
    for (const MailTypeChoice& t : types) cboGyo->addItem(t.name, t.id);
    // Nothing is chosen until the user picks a mail type.
    cboGyo->setCurrentIndex(-1);
    return true;
}

// Returns to the not-called-up state: no writing, no line-break view, no sample, and every shown
// box cleared, locked and greyed. The checked state of chkK is left as it is; cmdFindClicked
// resets it.
void Frm01001::mailTypeChosen() {
    calledUp_ = false;
    cmdUpd->setEnabled(false);
    chkK->setEnabled(false);
    {
        // Blocked so that emptying the list does not run sampleChosen.
        const QSignalBlocker block(cboSample);
        cboSample->clear();
    }
    sampleBody_.clear();
    txtSample->clear();
    lblChk->clear();
    cmdChk->setEnabled(false);
    for (int n = kFirstRow; n <= lastShownRow(); ++n) {
        Row& r = rows_[n];
        r.loaded = false;
        r.lblV->clear();
        for (QPlainTextEdit* box : {r.txt, r.txt2}) {
            box->clear();
            box->setEnabled(false);
            paint(box, Look::NotCalledUp);
        }
    }
}

bool Frm01001::ChkFind() {
    if (cboGyo->currentIndex() < 0) {
        ShowWarn(QStringLiteral("メールの種類を選択してから「検索」ボタンをクリックして下さい。"));
        return false;
    }
    return true;
}

void Frm01001::cmdFindClicked() {
    if (!ChkFind()) return;
    // The rows are emptied below; until they are read in full again nothing
    // may be stored from them.
    calledUp_ = false;
    cmdUpd->setEnabled(false);
    {
        const QSignalBlocker block(chkK);
        // Blocked, then chkKChanged is called directly, so it runs even when chkK was already
        // unchecked, and runs only once: it removes any markers and makes the boxes editable
        // again.
        chkK->setChecked(false);
    }
    chkKChanged();
    for (int n = kFirstRow; n <= lastShownRow(); ++n) {
        Row& r = rows_[n];
        r.loaded = false;
        for (QPlainTextEdit* box : {r.txt, r.txt2}) {
            box->clear();
            box->setEnabled(true);
            // Every shown box starts editable in the Window colour; FuncFind then sets the end box
            // of each row by its rule.
            paint(box, Look::Window);
        }
    }
    if (FuncFind()) {
        cmdUpd->setEnabled(true);
        chkK->setEnabled(true);
    } else {
        // On any failure the form returns to the locked, not-called-up state.
        mailTypeChosen();
    }
}

void Frm01001::setSingleLine(int n) {
    Row& r = rows_[n];
    // SetBoxText leaves a box that already shows the marker untouched, so no refreshBench run
    // follows.
    SetBoxText(r.txt2, kMarker);
    r.txt2->setReadOnly(true);
    paint(r.txt2, Look::Menu);
}

bool Frm01001::FuncFind() {
    const QVariant id = cboGyo->currentData();
    const int last = lastShownRow();

    // Every column gets its rule record, so that 更新 finds one to write.
    QStringList columns;
    for (int n = kFirstRow; n <= last; ++n) columns << rows_[n].name;
    Error e;
    QList<Rule> rules;
    // addMissing runs first, so that rules returns a record for each shown column; if either call
    // fails, one error shows and nothing is loaded.
    if (!store_.addMissing(id, columns, &e) || !store_.rules(id, &rules, &e)) {
        ShowErr(e);
        return false;
    }
    for (const Rule& rule : rules) {
        // Matches rules to rows by column name; rules for columns without a shown row are skipped.
        int n = kFirstRow;
        while (n <= last && rows_[n].name != rule.column) ++n;
        if (n > last) continue;
        Row& r = rows_[n];
        const QVariant& start = rule.start;
        const QVariant& end = rule.end;
        r.txt->setPlainText(Text(start));
        r.txt2->setPlainText(Text(end));
        r.loaded = true;
        r.storedStart = start;
        r.storedEnd = end;
        // The box text after loading, compared by FuncUpdate to tell whether the user changed the
        // start string.
        r.shownStart = BoxText(r.txt);
        // Holds off chkFChanged, which would clear the end box, and refreshBench while the checks
        // are set.
        settingChecks_ = true;
        // Single-line when there is no start string or the end is exactly CR LF. shownEnd stays
        // empty then, so FuncUpdate never reuses storedEnd for such a row.
        if (Text(start).isEmpty() || Text(end) == kCrLf) {
            r.shownEnd.clear();
            setSingleLine(n);
            r.chkF->setChecked(false);
        } else {
            r.shownEnd = BoxText(r.txt2);
            r.chkF->setChecked(true);
            r.txt2->setReadOnly(false);
            paint(r.txt2, Look::White);
        }
        // A rule with no tolerance value counts as not tolerant.
        r.chkT->setChecked(rule.tolerant.value_or(false));
        settingChecks_ = false;
    }
    calledUp_ = true;
    cmdUpd->setEnabled(true);
    // Runs after calledUp_ is set, because refreshBench clears everything while it is false.
    loadSamples();
    return true;
}

void Frm01001::chkFChanged(int n) {
    // The checks that FuncFind sets must not clear the end boxes it has just filled.
    if (settingChecks_) return;
    Row& r = rows_[n];
    if (r.chkF->isChecked()) {
        // Clears the marker so the user can type a multi-line end string.
        r.txt2->clear();
        r.txt2->setReadOnly(false);
        paint(r.txt2, Look::White);
    } else {
        setSingleLine(n);
    }
}

void Frm01001::chkKChanged() {
    const bool on = chkK->isChecked();
    const int last = lastShownRow();
    for (int n = kFirstRow; n <= last; ++n) {
        for (QPlainTextEdit* box : {rows_[n].txt, rows_[n].txt2}) {
            // Read-only in the line-break view, so the markers cannot be edited into the strings.
            box->setReadOnly(on);
            paint(box, on ? Look::Menu : Look::White);
            // With the view on, "a\r\nb" becomes "a↓\r\nb"; turning it off turns that back into
            // "a\r\nb".
            QString t = BoxText(box);
            // One pass each way: a marker the user typed before a line break
            // survives showing and hiding the markers.
            if (on)
                t.replace(kCrLf, kMarker + kCrLf);
            else
                t.replace(kMarker + kCrLf, kCrLf);
            SetBoxText(box, t);
        }
    }
    if (on) {
        // FuncUpdate does not remove markers, so writing stays disabled while they are shown.
        cmdUpd->setEnabled(false);
        return;
    }
    cmdUpd->setEnabled(calledUp_);
    for (int n = kFirstRow; n <= last; ++n)
        if (!rows_[n].chkF->isChecked()) setSingleLine(n);
}

bool Frm01001::CheckInput() {
    const int last = lastShownRow();
    for (int n = kFirstRow; n <= last; ++n) {
        const Row& r = rows_[n];
        const QString start = BoxText(r.txt);
        const QString end = BoxText(r.txt2);
        // A row with no start string passes unless chkF is checked and its end box holds text. A
        // single-line row with a start string passes, because its end box holds the marker.
        if (start.isEmpty() && !(r.chkF->isChecked() && !end.isEmpty())) continue;
        QPlainTextEdit* focus = nullptr;
        // For example, an empty start box with chkF checked and an end string of "様" fails here.
        if (start.isEmpty()) {
            ShowMessage(QStringLiteral("「") + r.name +
                            QStringLiteral("」の終了文字列が指定されていますが、開始文字列が指定さ"
                                           "れていません。") +
                            kCrLf + QStringLiteral("「") + r.name +
                            QStringLiteral("」の開始文字列を指定してください。"),
                        MsgIcon::Critical);
            focus = r.txt;
        } else if (end.isEmpty()) {
            ShowMessage(QStringLiteral("「") + r.name +
                            QStringLiteral("」の開始文字列が指定されていますが、終了文字列が指定さ"
                                           "れていません。") +
                            kCrLf + QStringLiteral("「") + r.name +
                            QStringLiteral("」の終了文字列を指定してください。"),
                        MsgIcon::Critical);
            focus = r.txt2;
        }
        if (focus) {
            // Only the first failing row is reported; it is scrolled into view and its box gets
            // focus.
            rowsArea_->ensureWidgetVisible(focus);
            focus->setFocus();
            return false;
        }
    }
    return true;
}

bool Frm01001::FuncUpdate() {
    const QVariant id = cboGyo->currentData();
    const int last = lastShownRow();
    QList<Rule> rules;
    for (int n = kFirstRow; n <= last; ++n) {
        const Row& r = rows_[n];
        const QString start = BoxText(r.txt);
        const QString end = BoxText(r.txt2);
        QVariant startValue;
        if (!start.isEmpty())
            startValue = r.loaded && start == r.shownStart ? r.storedStart : QVariant(start);
        QVariant endValue;
        // For a single-line row the end box holds the marker, which is written as CR LF.
        if (!end.isEmpty() && !r.chkF->isChecked())
            endValue = kCrLf;
        else if (!end.isEmpty())
            endValue = r.loaded && !r.shownEnd.isEmpty() && end == r.shownEnd ? r.storedEnd
                                                                              : QVariant(end);
        // One rule per shown row, with empty strings written as null.
        rules.append({r.name, startValue, endValue, r.chkT->isChecked()});
    }
    Error e;
    bool found = false;
    if (!store_.write(id, rules, &found, &e)) {
        ShowErr(e);
        return false;
    }
    // A false found means the store found no rule record to update, even though FuncFind added any
    // missing ones.
    if (!found) {
        ShowWarn(QStringLiteral("なぜか？更新対象の顧客振分項目がデータベースにありません。"));
        return false;
    }
    return true;
}

QList<mail::ExtractionRule> Frm01001::rulesOnScreen() const {
    QList<mail::ExtractionRule> rules;
    // One rule per shown row, in row order, so rules[n - kFirstRow] belongs to row n; refreshBench
    // relies on this.
    for (int n = kFirstRow; n <= lastShownRow(); ++n) {
        const Row& r = rows_[n];
        QString start = BoxText(r.txt);
        QString end = BoxText(r.txt2);
        // The line-break view shows markers that are not part of the strings.
        start.replace(kMarker + kCrLf, kCrLf);
        end.replace(kMarker + kCrLf, kCrLf);
        // A single-line row always ends at CR LF, whatever its end box shows.
        if (!r.chkF->isChecked()) end = kCrLf;
        rules.append({r.name, start.isEmpty() ? QVariant() : QVariant(start),
                      end.isEmpty() ? QVariant() : QVariant(end), r.chkT->isChecked()});
    }
    return rules;
}

void Frm01001::loadSamples() {
    const QSignalBlocker block(cboSample);
    cboSample->clear();
    lblChk->clear();
    Error e;
    QList<mail::KeptMail> mails;
    // Up to 50 kept mails of the chosen mail type. On failure the list stays empty and the other
    // controls are left as they were.
    if (!bench_.samples(cboGyo->currentData().toInt(), 50, &mails, &e)) {
        ShowErr(e);
        return;
    }
    // The C locale fixes the date format whatever the system locale is.
    const QLocale c = QLocale::c();
    for (const mail::KeptMail& m : mails)
        cboSample->addItem(c.toString(m.received, QStringLiteral("yyyy/MM/dd HH:mm  ")) + m.subject,
                           m.serial);
    cmdChk->setEnabled(!mails.isEmpty());
    if (mails.isEmpty())
        lblChk->setText(QStringLiteral("このメールの種類の保管されたメールはありません。"));
    // The first mail is chosen; sampleChosen is then called directly, because the list's signals
    // are blocked.
    cboSample->setCurrentIndex(mails.isEmpty() ? -1 : 0);
    sampleChosen();
}

void Frm01001::sampleChosen() {
    sampleBody_.clear();
    txtSample->clear();
    if (cboSample->currentIndex() >= 0) {
        Error e;
        if (!bench_.body(cboSample->currentData().toLongLong(), &sampleBody_, &e)) {
            ShowErr(e);
            // A body that fails to load leaves the sample empty.
            sampleBody_.clear();
        }
    }
    // sampleBody_ keeps its CR LF for matching; the box shows LF only, so refreshBench has to map
    // positions.
    txtSample->setPlainText(QString(sampleBody_).replace(kCrLf, QStringLiteral("\n")));
    refreshBench();
}

void Frm01001::refreshBench() {
    // With no rules called up or no sample, every result label and highlight is cleared.
    if (settingChecks_ || !calledUp_ || cboSample->currentIndex() < 0) {
        for (int n = kFirstRow; n <= lastShownRow(); ++n) rows_[n].lblV->clear();
        txtSample->setExtraSelections({});
        return;
    }
    // Positions in the body, which has CR LF, as positions in the box's text.
    QList<int> shift(sampleBody_.size() + 1, 0);
    for (qsizetype i = 0, crs = 0; i <= sampleBody_.size(); ++i) {
        shift[i] = int(i - crs);
        if (i < sampleBody_.size() && sampleBody_[i] == u'\r') ++crs;
    }
    QList<QTextEdit::ExtraSelection> marks;
    const auto mark = [&](qsizetype from, qsizetype to, const QColor& colour) {
        // Empty or reversed ranges get no highlight.
        if (to <= from) return;
        QTextEdit::ExtraSelection s;
        s.cursor = QTextCursor(txtSample->document());
        s.cursor.setPosition(shift[from]);
        s.cursor.setPosition(shift[to], QTextCursor::KeepAnchor);
        s.format.setBackground(colour);
        marks << s;
    };
    const QList<mail::ExtractionRule> rules = rulesOnScreen();
    for (int n = kFirstRow; n <= lastShownRow(); ++n) {
        const mail::ExtractionRule& rule = rules[n - kFirstRow];
        QLabel* out = rows_[n].lblV;
        // A row with no start string has nothing to match and shows no result.
        if (rule.start.isNull()) {
            out->clear();
            continue;
        }
        const mail::RuleMatch m = mail::MatchRule(sampleBody_, rule);
        if (m.status != mail::RuleMatch::Status::Found) {
            out->setText(mail::RuleMatchReason(m.status));
            out->setStyleSheet(QStringLiteral("color: #b00000;"));
            // When only the end string is missing, the start string found is still highlighted.
            if (m.status == mail::RuleMatch::Status::EndMissing)
                mark(m.startAt, m.valueFrom, QColor(255, 235, 130));
            continue;
        }
        // The shown value comes from ApplyRules with this one rule; MatchRule's positions are used
        // only for the highlights.
        const QList<mail::ColumnValue> found = mail::ApplyRules(sampleBody_, {rule});
        const QVariant value = found.isEmpty() ? QVariant() : found.first().value;
        out->setStyleSheet(QString());
        out->setText(value.isNull() ? QStringLiteral("（空）")
                                    : value.toString().replace(kCrLf, QStringLiteral("⏎")));
        mark(m.startAt, m.valueFrom, QColor(255, 235, 130));
        mark(m.valueFrom, m.valueTo, QColor(200, 240, 200));
        // Start string in yellow, value in green, and the end string in blue unless the end is CR
        // LF.
        if (rule.end.toString() != kCrLf) mark(m.valueTo, m.endTo, QColor(190, 220, 255));
    }
    txtSample->setExtraSelections(marks);
}

void Frm01001::cmdChkClicked() {
    RuleBench::Check c;
    Error e;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool ok =
        bench_.check(cboGyo->currentData().toInt(), rulesOnScreen(), txtLast->value(), &c, &e);
    // The wait cursor is restored before any error message shows.
    RestoreCursor();
    if (!ok) {
        ShowErr(e);
        return;
    }
    QString text =
        QStringLiteral("直近 %1 件のメールのうち %2 件で、登録済みの値が %3 個変わります。")
            .arg(c.mails)
            .arg(c.changedMails)
            .arg(c.changedValues);
    QStringList columns;
    for (int n = kFirstRow; n <= lastShownRow(); ++n)
        if (const int k = c.byColumn.value(rows_[n].name); k > 0)
            columns << QStringLiteral("%1：%2").arg(rows_[n].name).arg(k);
    if (!columns.isEmpty())
        text += QStringLiteral("（") + columns.join(QStringLiteral("、")) + u'）';
    lblChk->setText(text);
}

}  // namespace qlt::rules
