#pragma once

#include <QEvent>
#include <QLineEdit>
#include <QObject>
#include <QTimer>

namespace qlt::search {

// Entering a text box selects its text from the cursor on, so typing
// replaces it; leaving drops the selection.
class SelectOnFocus final : public QObject {
public:
    using QObject::QObject;

    static void install(QLineEdit* box) { box->installEventFilter(new SelectOnFocus(box)); }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        auto* t = static_cast<QLineEdit*>(watched);
        if (e->type() == QEvent::FocusIn) {
            // After the click that gave the focus has placed the cursor.
            QTimer::singleShot(0, t, [t] {
                const int start = t->hasSelectedText() ? t->selectionStart() : t->cursorPosition();
                t->setSelection(start, int(t->text().size()) - start);
            });
        } else if (e->type() == QEvent::FocusOut) {
            t->deselect();
        }
        return false;
    }
};

}  // namespace qlt::search
