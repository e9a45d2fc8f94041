#pragma once

#include <QString>

class QComboBox;
class QListWidget;

namespace qlt {

// Text of the first entry whose item data (Qt::UserRole) equals number; "" when none.
QString GetItemDataText(const QComboBox* box, int number);
QString GetItemDataText(const QListWidget* box, int number);

}  // namespace qlt
