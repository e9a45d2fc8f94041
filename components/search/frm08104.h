#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>

#include "conditionpanel.h"
#include "frm08105.h"
#include "recordstore.h"
#include "searchsql.h"

class QLabel;
class QPushButton;

namespace qlt::db {
class Connection;
}

namespace qlt::search {

// The search window: condition slots for the columns of one data table, the
// mail type and a date range; the rows found open in the record editor.
class Frm08104 final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxSlot = ConditionPanel::kMaxSlot;
    static constexpr int kMailTypeSlot = ConditionPanel::kMailTypeSlot;

    Frm08104(db::Connection& controlDb, db::Connection& dataDb, const QString& tableName,
             const QString& pSheetName, const QString& pVer, QWidget* parent = nullptr);

    // Window start: slots, mail types, centring; failures are already reported.
    bool load();

    bool SetFieldsName();
    bool cboAddItem();
    bool FuncSerch();
    // Opens re-extraction from the kept mails on the rows the conditions find.
    bool FuncReextract();

    // The editor of the current search; null before the first search and
    // after it is closed.
    Frm08105* editor() const { return editor_; }

    // The conditions as they stand, or nothing after a reported input error.
    std::optional<SearchStatement> searchStatement();

private:
    void cmdFind_Click();

    db::Connection& control_;
    db::Connection& data_;
    QString table_;
    QString sheetName_;
    QString ver_;
    RecordStore store_;
    QPointer<Frm08105> editor_;

    QLabel* lblTitle;
    ConditionPanel* conditions_;
    QPushButton* cmdFind;
    QPushButton* cmdEnd;
    QPushButton* cmdRe;
};

}  // namespace qlt::search
