#pragma once

#include <QColor>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <array>

#include "rulebench.h"
#include "rulestore.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QTextEdit;

namespace qlt::db {
class Connection;
}

namespace qlt::rules {

// The extraction rules of one data table: per mail type and column, the
// strings after which the column's value starts in the mail body and before
// which it ends.
class Frm01001 final : public QWidget {
    Q_OBJECT
public:
    // Columns 1 to 5 of every data table are fixed and get no rule; rows
    // exist for columns 6 to 45.
    static constexpr int kFirstRow = 6;
    static constexpr int kLastRow = 45;

    Frm01001(db::Connection& controlDb, db::Connection& dataDb, const QString& tableName,
             const QString& pSheetName, const QString& pVer, QWidget* parent = nullptr);

    bool load();
    bool SetFieldsName();
    bool cboAddItem();
    bool ChkFind();
    bool FuncFind();
    bool CheckInput();
    bool FuncUpdate();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Look { NotCalledUp, Window, Menu, White };

    struct Row {
        QLabel* lbl = nullptr;
        QPlainTextEdit* txt = nullptr;
        QLabel* Label1 = nullptr;
        QPlainTextEdit* txt2 = nullptr;
        QCheckBox* chkF = nullptr;
        QCheckBox* chkT = nullptr;  // tolerant strings
        QLabel* lblV = nullptr;     // what the rule finds in the sample mail
        QString name;
        // What 呼び出し read and showed, so that texts the user left alone
        // are written back exactly as stored, even where the text box cannot
        // hold them unchanged (a lone CR or LF).
        bool loaded = false;
        QVariant storedStart, storedEnd;
        QString shownStart, shownEnd;
    };

    void mailTypeChosen();
    void cmdFindClicked();
    void chkKChanged();
    void chkFChanged(int n);
    void setSingleLine(int n);
    void paint(QPlainTextEdit* box, Look look);
    QColor colour(Look look) const;
    int lastShownRow() const;
    // The workbench: the rules as on screen, tried on kept mails.
    QList<mail::ExtractionRule> rulesOnScreen() const;
    void loadSamples();
    void sampleChosen();
    void refreshBench();
    void cmdChkClicked();

    QString table_;
    RuleStore store_;
    RuleBench bench_;
    db::Connection& control_;
    db::Connection& data_;
    QString sampleBody_;

    int fieldCount_ = 0;
    bool settingChecks_ = false;
    // 更新 is only offered for rules that were read in full.
    bool calledUp_ = false;

    QLabel* lblTitle;
    QLabel* lblSerch;
    QComboBox* cboGyo;
    QPushButton* cmdFind;
    QCheckBox* chkK;
    QPushButton* cmdUpd;
    QPushButton* cmdRe;
    QPushButton* cmdEnd;
    QScrollArea* rowsArea_;
    QComboBox* cboSample;
    QTextEdit* txtSample;
    QSpinBox* txtLast;
    QPushButton* cmdChk;
    QLabel* lblChk;
    std::array<Row, kLastRow + 1> rows_;
};

}  // namespace qlt::rules
