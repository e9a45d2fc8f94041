#pragma once

#include <QStringList>
#include <QWidget>
#include <optional>

#include "searchdates.h"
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

// The search conditions of one data table: a check box and an input per
// column (the mail type as a list), and a date range. Shared by the search
// window and the export window, which differ only in the options below.
class ConditionPanel final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxSlot = 45;
    static constexpr int kMailTypeSlot = 4;

    struct Options {
        // Slots below this one stay unlabelled; either way, only the slots
        // from the mail type on take part in the statement, so lower ones
        // are never shown.
        int firstLabelledSlot = kMailTypeSlot;
        // The mail-type list holds every table's types instead of this table's.
        bool allMailTypes = false;
    };

    explicit ConditionPanel(const Options& options, QWidget* parent = nullptr);

    // Labels the slots with the table's columns (in table order) and hides
    // the rest; failures are reported and leave the panel half set up.
    bool SetFieldsName(const QStringList& columns);
    // Fills the mail-type list from the control database.
    bool cboAddItem(db::Connection& controlDb, const QString& table);

    // The statement over table for the conditions as they stand, or nothing
    // after a reported input error.
    std::optional<SearchStatement> searchStatement(const QString& table);

    QComboBox* mailTypeBox() const { return cbo[kMailTypeSlot]; }

private:
    void chk_Click(int index);
    void chkD_Click();
    void chkDH_Click();
    bool readDate(int index, QDate* out);

    Options options_;
    QCheckBox* chk[kMaxSlot + 1] = {};
    QLineEdit* txt[kMaxSlot + 1] = {};
    QComboBox* cbo[kMailTypeSlot + 1] = {};
    // Checked: texts match only as typed, full-width and half-width apart.
    QCheckBox* chkExact;
    QCheckBox* chkD;
    QGroupBox* fraD;
    QRadioButton* optDt[2];
    QCheckBox* chkDH;
    QDateEdit* dt[2];
    QPushButton* cmdD[2];
    QLabel* lblD;
};

}  // namespace qlt::search
