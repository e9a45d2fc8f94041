#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>

#include "frm08105.h"
#include "searchsql.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace qlt::db {
class Connection;
}

namespace qlt::search {

// The search window: condition slots for the columns of one data table, the
// mail type and a date range; the rows found open in the record editor.
class Frm08104 final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxSlot = 45;
    static constexpr int kMailTypeSlot = 4;

    Frm08104(db::Connection& vDB, db::Connection& vDB2, const QString& pTblName,
             const QString& pSheetName, const QString& pVer, QWidget* parent = nullptr);

    // Window start: slots, mail types, centring; failures are already reported.
    bool load();

    bool SetFieldsName();
    bool cboAddItem();
    bool FuncSerch();

    // The editor of the current search; null before the first search and
    // after it is closed.
    Frm08105* editor() const { return editor_; }

    // The conditions as they stand, or nothing after a reported input error.
    std::optional<SearchStatement> searchStatement();

private:
    void chk_Click(int index);
    void chkD_Click();
    void chkDH_Click();
    void cmdFind_Click();
    bool readDate(int index, QDate* out);

    db::Connection& vDB_;
    db::Connection& vDB2_;
    QString table_;
    QString sheetName_;
    QString ver_;
    QPointer<Frm08105> editor_;

    QLabel* lblTitle;
    QCheckBox* chk[kMaxSlot + 1] = {};
    QLineEdit* txt[kMaxSlot + 1] = {};
    QComboBox* cbo[kMailTypeSlot + 1] = {};
    QCheckBox* chkD;
    QGroupBox* fraD;
    QRadioButton* optDt[2];
    QCheckBox* chkDH;
    QDateEdit* dt[2];
    QPushButton* cmdD[2];
    QLabel* lblD;
    QPushButton* cmdFind;
    QPushButton* cmdEnd;
};

// The first day of a range that ends today: one month back, with the
// calendar's rollover (the 31st after a 30-day month runs into this month).
QDate MonthBefore(const QDate& today);

}  // namespace qlt::search
