/*
 * Builds and runs the search-condition panel: one check box with an input per table column, a
 * mail-type list, a width-sensitivity switch and an optional date range. The constructor makes
 * every slot, with its input disabled. SetFieldsName then labels and shows the slots for a table's
 * columns, cboAddItem fills the mail-type list, and the click handlers enable inputs and show the
 * date boxes as boxes are ticked. searchStatement reads the visible, ticked slots and the dates,
 * reporting bad input by returning nothing, and passes the rest to BuildSearchSql.
 */
#include "conditionpanel.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "controltables.h"
#include "database.h"
#include "formsupport.h"
#include "messages.h"
#include "selectonfocus.h"

namespace qlt::search {

namespace {

const QString kMailType = QStringLiteral("メールの種類");
const QString kDateFormat = QStringLiteral("yyyy/MM/dd");
// Name of the widget property that carries each input's column name from SetFieldsName to
// searchStatement.
const char* const kFieldName = "fieldName";

}  // namespace

ConditionPanel::ConditionPanel(const Options& options, QWidget* parent)
    : QWidget(parent), options_(options) {
    // Kept between slot 1 and the mail-type slot: 0 becomes 1, and 9 becomes 4.
    options_.firstLabelledSlot = std::clamp(options_.firstLabelledSlot, 1, int(kMailTypeSlot));
    auto* slotPanel = new QWidget;
    auto* slotLayout = new QGridLayout(slotPanel);
    // These slots get widgets so that SetFieldsName can label them, but no place in the layout and
    // no click handler.
    for (int c = options_.firstLabelledSlot; c < kMailTypeSlot; ++c) {
        // Labelled like the others but never part of the statement.
        chk[c] = Named(new QCheckBox(slotPanel), QStringLiteral("chk(%1)").arg(c));
        txt[c] = Named(new QLineEdit(slotPanel), QStringLiteral("txt(%1)").arg(c));
        chk[c]->hide();
        txt[c]->hide();
    }
    // Slots from the mail type up to 45 get a place in the layout; only the mail-type slot uses a
    // combo box, every other one a line edit.
    for (int c = kMailTypeSlot; c <= kMaxSlot; ++c) {
        chk[c] = Named(new QCheckBox(slotPanel), QStringLiteral("chk(%1)").arg(c));
        QWidget* input;
        if (c == kMailTypeSlot) {
            cbo[c] = Named(new QComboBox(slotPanel), QStringLiteral("cbo(%1)").arg(c));
            // Editable so the user may type a type name; NoInsert keeps typed names out of the
            // list, which searchStatement matches against.
            cbo[c]->setEditable(true);
            cbo[c]->setInsertPolicy(QComboBox::NoInsert);
            input = cbo[c];
        } else {
            txt[c] = Named(new QLineEdit(slotPanel), QStringLiteral("txt(%1)").arg(c));
            SelectOnFocus::install(txt[c]);
            input = txt[c];
        }
        // Each input stays disabled until its box is ticked.
        input->setEnabled(false);
        // Two check-box and input pairs per row: slot 7 gives k = 3, so row 1, columns 2 and 3;
        // slot 4 sits at row 0, columns 0 and 1.
        const int k = c - kMailTypeSlot;
        slotLayout->addWidget(chk[c], k / 2, (k % 2) * 2);
        slotLayout->addWidget(input, k / 2, (k % 2) * 2 + 1);
        connect(chk[c], &QCheckBox::toggled, this, [this, c] { chk_Click(c); });
    }
    // Only the input columns grow, and the extra empty row below the last one takes the leftover
    // height, so the slots stay at the top.
    slotLayout->setColumnStretch(1, 1);
    slotLayout->setColumnStretch(3, 1);
    slotLayout->setRowStretch(slotLayout->rowCount(), 1);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setWidget(slotPanel);

    chkD = Named(new QCheckBox(QStringLiteral("日付指定"), this), QStringLiteral("chkD"));
    fraD = Named(new QGroupBox(QStringLiteral("日付範囲"), this), QStringLiteral("fraD"));
    optDt[0] =
        Named(new QRadioButton(QStringLiteral("登録日(受信日)"), fraD), QStringLiteral("optDt(0)"));
    optDt[1] =
        Named(new QRadioButton(QStringLiteral("情報更新日"), fraD), QStringLiteral("optDt(1)"));
    optDt[0]->setChecked(true);
    chkDH = Named(new QCheckBox(QStringLiteral("範囲指定"), fraD), QStringLiteral("chkDH"));
    lblD = Named(new QLabel(QStringLiteral("～"), fraD), QStringLiteral("lblD"));
    auto* dates = new QHBoxLayout;
    for (int i = 0; i < 2; ++i) {
        dt[i] = Named(new QDateEdit(QDate::currentDate(), fraD), QStringLiteral("dt(%1)").arg(i));
        dt[i]->setDisplayFormat(kDateFormat);
        dt[i]->setLocale(DateLocale());
        dt[i]->setCalendarPopup(true);
        cmdD[i] =
            Named(new QPushButton(QStringLiteral("..."), fraD), QStringLiteral("cmdD(%1)").arg(i));
        // Just wide enough for four dots plus a 12-pixel margin.
        cmdD[i]->setFixedWidth(cmdD[i]->fontMetrics().horizontalAdvance(QStringLiteral("....")) +
                               12);
        connect(cmdD[i], &QPushButton::clicked, this, [this, i] {
            // The date box's own drop-down calendar, opened from the button.
            auto* cal = new QCalendarWidget(dt[i]);
            cal->setLocale(DateLocale());
            cal->setWindowFlags(Qt::Popup);
            cal->setAttribute(Qt::WA_DeleteOnClose);
            cal->setSelectedDate(dt[i]->date());
            connect(cal, &QCalendarWidget::clicked, this, [this, i, cal](const QDate& d) {
                dt[i]->setDate(d);
                cal->close();
            });
            cal->move(dt[i]->mapToGlobal(QPoint(0, dt[i]->height())));
            cal->show();
        });
        if (i == 1) dates->addWidget(lblD);
        dates->addWidget(dt[i]);
        dates->addWidget(cmdD[i]);
    }
    dates->addStretch();
    auto* fraLayout = new QVBoxLayout(fraD);
    auto* which = new QHBoxLayout;
    which->addWidget(optDt[0]);
    which->addWidget(optDt[1]);
    which->addStretch();
    fraLayout->addLayout(which);
    fraLayout->addWidget(chkDH);
    fraLayout->addLayout(dates);
    // Hidden until chkD is ticked; the second date, its button and the tilde stay hidden until
    // chkDH asks for a range.
    fraD->hide();
    lblD->hide();
    dt[1]->hide();
    cmdD[1]->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll, 1);
    chkExact = Named(new QCheckBox(QStringLiteral("全角・半角を区別する"), this),
                     QStringLiteral("chkExact"));
    chkExact->setToolTip(QStringLiteral(
        "チェックしないときは、０８０と080、ＡＢＣとABC、ｶﾅとカナを同じ文字として探します。"));
    layout->addWidget(chkExact);
    layout->addWidget(chkD);
    layout->addWidget(fraD);

    connect(chkD, &QCheckBox::toggled, this, [this] { chkD_Click(); });
    connect(chkDH, &QCheckBox::toggled, this, [this] { chkDH_Click(); });
}

bool ConditionPanel::SetFieldsName(const QStringList& columns) {
    // Slots appear as they are set up, so a failure leaves none without a column.
    for (int c = options_.firstLabelledSlot; c <= kMaxSlot; ++c) {
        chk[c]->hide();
        (c == kMailTypeSlot ? static_cast<QWidget*>(cbo[c]) : txt[c])->hide();
    }
    // Slot c takes columns[c - 1], starting at firstLabelledSlot, so earlier columns are skipped;
    // a table with fewer columns than that leaves every slot hidden.
    for (int c = options_.firstLabelledSlot; c <= columns.size(); ++c) {
        // A 46th column stops the set-up, with the slots up to 45 already labelled.
        if (c > kMaxSlot) {
            ShowErr(QStringLiteral("項目数が多すぎます。検索条件に使える項目は%1個までです。")
                        .arg(kMaxSlot));
            return false;
        }
        const QString& name = columns.at(c - 1);
        // The mail-type column must sit at slot 4 and nowhere else: with the mail type third, this
        // fails at slot 3 when that slot is labelled, and at slot 4 otherwise.
        if ((c == kMailTypeSlot) != (name == kMailType)) {
            ShowErr(QStringLiteral("「%1」の項目が%2番目にないため、検索条件を設定できません。")
                        .arg(kMailType)
                        .arg(kMailTypeSlot));
            return false;
        }
        chk[c]->setText(name + u':');
        // Slots below the mail type get their label but stay hidden.
        const bool shown = c >= kMailTypeSlot;
        chk[c]->setVisible(shown);
        if (c == kMailTypeSlot) {
            cbo[c]->setProperty(kFieldName, name);
            // No type is chosen after set-up; the tick boxes and the enabled state of the inputs
            // are left as they were.
            cbo[c]->setCurrentIndex(-1);
            cbo[c]->show();
        } else {
            txt[c]->setProperty(kFieldName, name);
            txt[c]->setText(QString());
            txt[c]->setVisible(shown);
        }
    }
    return true;
}

bool ConditionPanel::cboAddItem(db::Connection& controlDb, const QString& table) {
    QComboBox* box = cbo[kMailTypeSlot];
    box->clear();
    Error e;
    QList<MailTypeName> types;
    // On failure the list stays empty after the clear above.
    if (!ReadMailTypeNames(controlDb, table, options_.allMailTypes, &types, &e)) {
        ShowErr(e);
        return false;
    }
    for (const MailTypeName& t : types)
        box->addItem(t.name.isNull() ? QString() : t.name.toString(), t.id);
    box->setCurrentIndex(-1);
    return true;
}

void ConditionPanel::chk_Click(int index) {
    QWidget* input = index == kMailTypeSlot ? static_cast<QWidget*>(cbo[index]) : txt[index];
    const bool on = chk[index]->isChecked();
    input->setEnabled(on);
    QPalette p = input->palette();
    // An enabled input gets a white background and a disabled one the panel's button colour, so
    // the state shows at a glance.
    p.setColor(QPalette::Base, on ? QColor(0xFF, 0xFF, 0xFF) : palette().color(QPalette::Button));
    input->setPalette(p);
    if (on) input->setFocus();
}

void ConditionPanel::chkD_Click() {
    if (chkD->isChecked()) {
        fraD->show();
        // Each time the date condition is switched on, the first date returns to today.
        dt[0]->setDate(QDate::currentDate());
    } else {
        fraD->hide();
    }
}

void ConditionPanel::chkDH_Click() {
    const bool on = chkDH->isChecked();
    lblD->setVisible(on);
    dt[1]->setVisible(on);
    cmdD[1]->setVisible(on);
    if (on) {
        const QDate today = QDate::currentDate();
        // A range starts as the month up to today, from MonthBefore(today) to today; switching it
        // off hides the end date and leaves both dates as they are.
        dt[0]->setDate(MonthBefore(today));
        dt[1]->setDate(today);
    }
}

bool ConditionPanel::readDate(int index, QDate* out) {
    // The box shows what the user typed until it is left; take only a real date.
    *out = QDate::fromString(dt[index]->text().trimmed(), kDateFormat);
    if (out->isValid()) return true;
    ShowWarn(QStringLiteral(
        "日付が正しくありません。「yyyy/mm/dd」の形で正しい日付を入力してください。"));
    dt[index]->setFocus();
    return false;
}

std::optional<SearchStatement> ConditionPanel::searchStatement(const QString& table) {
    QList<SlotCondition> conditions;
    for (int c = kMailTypeSlot; c <= kMaxSlot; ++c) {
        // A ticked box that SetFieldsName hid, such as one left ticked from a table with more
        // columns, adds no condition.
        if (!chk[c]->isChecked() || chk[c]->isHidden()) continue;
        SlotCondition s;
        if (c == kMailTypeSlot) {
            QComboBox* box = cbo[c];
            s.column = box->property(kFieldName).toString();
            s.mailType = true;
            const QString text = box->currentText();
            // A blank type text still adds the mail-type condition, only without a type id.
            if (!TrimBlanks(text).isEmpty()) {
                int i = box->currentIndex();
                // The chosen entry counts only while its text still matches what is shown.
                // Otherwise the typed text is looked up as it is, then with TrimBlanks applied, so
                // a name typed with blanks around it still finds its entry.
                if (i < 0 || box->itemText(i) != text) i = box->findText(text, Qt::MatchExactly);
                if (i < 0) i = box->findText(TrimBlanks(text), Qt::MatchExactly);
                if (i < 0) {
                    ShowWarn(QStringLiteral("メールの種類は一覧から選んでください。"));
                    box->setFocus();
                    return std::nullopt;
                }
                s.typeId = box->itemData(i).toLongLong();
            }
        } else {
            s.column = txt[c]->property(kFieldName).toString();
            s.text = txt[c]->text();
        }
        conditions << s;
    }
    std::optional<DateRange> dates;
    if (chkD->isChecked()) {
        DateRange d;
        // The first radio button searches the registration date column, the second the update date
        // column.
        d.column = optDt[0]->isChecked() ? QStringLiteral("登録日時") : QStringLiteral("更新日時");
        if (!readDate(0, &d.first)) return std::nullopt;
        // A single date makes first and last the same day.
        d.last = d.first;
        if (chkDH->isChecked()) {
            // A range that ends before it starts simply finds nothing.
            if (!readDate(1, &d.last)) return std::nullopt;
        }
        dates = d;
    }
    // Unticked, the match treats full-width and half-width forms as the same.
    return BuildSearchSql(table, conditions, dates,
                          chkExact->isChecked() ? TextMatch::Exact : TextMatch::FoldWidth);
}

}  // namespace qlt::search
