/*
 * Finds the display text of the first combo-box or list entry whose stored integer data equals a
 * given number, returning an empty string when no entry matches.
 */
#include "widgetroutines.h"

#include <QComboBox>
#include <QListWidget>

namespace qlt {

QString GetItemDataText(const QComboBox* box, int number) {
    // Entries with no data are skipped, since an invalid value would read as 0 through toInt.
    for (int i = 0; i < box->count(); ++i)
        if (box->itemData(i).toInt() == number && box->itemData(i).isValid())
            return box->itemText(i);
    return QString();
}

QString GetItemDataText(const QListWidget* box, int number) {
    for (int i = 0; i < box->count(); ++i) {
        const QVariant d = box->item(i)->data(Qt::UserRole);
        if (d.isValid() && d.toInt() == number) return box->item(i)->text();
    }
    return QString();
}

}  // namespace qlt
