/*
 * Routes every message box and file dialog through one place. While a MessageRecorder exists (the
 * one constructed last), nothing is shown: each call is appended to its log, and answers and file
 * names come from its scripted queues. Otherwise real Qt boxes and dialogs open over the active
 * window, captioned with the application title.
 */
#include "messages.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

#include "appinfo.h"

namespace qlt {

namespace {

// Set by the MessageRecorder constructor; the destructor clears it only while that recorder is
// still the current one.
MessageRecorder* g_recorder = nullptr;

QMessageBox::Icon ToQt(MsgIcon icon) {
    switch (icon) {
        case MsgIcon::Critical:
            return QMessageBox::Critical;
        case MsgIcon::Exclamation:
            return QMessageBox::Warning;
        case MsgIcon::Question:
            return QMessageBox::Question;
        case MsgIcon::Information:
            return QMessageBox::Information;
        case MsgIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

MsgAnswer Show(const QString& text, MsgIcon icon, MsgButtons buttons) {
    if (g_recorder) {
        g_recorder->calls.append({icon, buttons, AppTitle(), text});
        // OK-only boxes take no scripted answer: with answers {Yes}, a ShowWarn followed by
        // AskYesNo gives Yes to the question.
        if (buttons == MsgButtons::Ok) return MsgAnswer::Ok;
        return g_recorder->answers.isEmpty() ? MsgAnswer::No : g_recorder->answers.takeFirst();
    }
    const QMessageBox::StandardButtons shown =
        buttons == MsgButtons::Ok      ? QMessageBox::Ok
        : buttons == MsgButtons::YesNo ? QMessageBox::Yes | QMessageBox::No
                                       : QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    QMessageBox box(ToQt(icon), AppTitle(), text, shown, QApplication::activeWindow());
    const int r = box.exec();
    if (buttons == MsgButtons::Ok) return MsgAnswer::Ok;
    if (r == QMessageBox::Yes) return MsgAnswer::Yes;
    if (r == QMessageBox::No) return MsgAnswer::No;
    // Any other result, such as Cancel or closing the box, counts as Cancel for a three-button box
    // and as No for a Yes/No box.
    return buttons == MsgButtons::YesNoCancel ? MsgAnswer::Cancel : MsgAnswer::No;
}

}  // namespace

MessageRecorder::MessageRecorder() { g_recorder = this; }
MessageRecorder::~MessageRecorder() {
    if (g_recorder == this) g_recorder = nullptr;
}

QStringList MessageRecorder::texts() const {
    QStringList out;
    for (const MessageCall& c : calls) out << c.text;
    return out;
}

// Override cursors stack, so every level is popped until none is left.
void RestoreCursor() {
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

void ShowErr(const Error& error) { ShowErr(error.description); }

void ShowErr(const QString& description) {
    // The cursor is restored before the box opens, so the error is not shown under a wait cursor.
    RestoreCursor();
    Show(QStringLiteral("エラー：") + description, MsgIcon::Critical, MsgButtons::Ok);
}

void ShowWarn(const QString& text) { Show(text, MsgIcon::Exclamation, MsgButtons::Ok); }

void ShowMessage(const QString& text, MsgIcon icon) { Show(text, icon, MsgButtons::Ok); }

MsgAnswer AskYesNoCancel(const QString& text, MsgIcon icon) {
    return Show(text, icon, MsgButtons::YesNoCancel);
}

MsgAnswer AskYesNo(const QString& text, MsgIcon icon) {
    return Show(text, icon, MsgButtons::YesNo);
}

namespace {

// "Excel (*.xlsx)|*.xlsx|All|*" → "Excel (*.xlsx) (*.xlsx);;All (*)"
QString QtFilter(const QString& filter, QString* firstSuffix = nullptr) {
    // Empty parts are skipped and an unpaired last description is dropped. Semicolons become
    // spaces, Qt's pattern separator: "Text|*.csv;*.txt" gives "Text (*.csv *.txt)" and first
    // suffix "csv".
    const QStringList parts = filter.split(u'|', Qt::SkipEmptyParts);
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        filters << parts[i] + QStringLiteral(" (") + QString(parts[i + 1]).replace(u';', u' ') +
                       u')';
        if (firstSuffix && i == 0 && parts[1].startsWith(QStringLiteral("*.")))
            *firstSuffix = parts[1].mid(2).section(u';', 0, 0);
    }
    return filters.join(QStringLiteral(";;"));
}

QString RecordedFileName(const QString& filter) {
    // A file dialog is logged as an OK call without icon whose text is the filter; scripted names
    // are used in order.
    g_recorder->calls.append({MsgIcon::None, MsgButtons::Ok, AppTitle(), filter});
    return g_recorder->fileNames.isEmpty() ? QString() : g_recorder->fileNames.takeFirst();
}

}  // namespace

QString ShowOpenDialog(QWidget* owner, const QString& filter, const QString& initialFolder) {
    if (g_recorder) return RecordedFileName(filter);
    return QFileDialog::getOpenFileName(owner, AppTitle(), initialFolder, QtFilter(filter));
}

QString ShowSaveDialog(QWidget* owner, const QString& filter, const QString& initialPath) {
    if (g_recorder) return RecordedFileName(filter);
    QString suffix;
    QFileDialog dialog(owner, AppTitle(), initialPath, QtFilter(filter, &suffix));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // Only a concrete extension becomes the default: "*.*" gives suffix "*" and sets none.
    if (!suffix.isEmpty() && !suffix.contains(u'*')) dialog.setDefaultSuffix(suffix);
    // Cancelling, or accepting with no file, returns an empty string.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().constFirst();
}

}  // namespace qlt
