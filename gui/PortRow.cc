/*
 * Each getter and setter works straight on one of three labels, and DeleteLabels frees them and
 * nulls the pointers.
 */
#include "gui/PortRow.h"

#include <QLabel>
#include <QSizePolicy>

PortRow::PortRow(QLabel* port, QLabel* type, QLabel* status)
    : portLabel(port), typeLabel(type), statusLabel(status), key(type->text()) {
  portLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PortRow::SetType(const QString& text) { typeLabel->setText(text); }
void PortRow::SetPort(const QString& text) { portLabel->setText(text); }
void PortRow::SetStatus(const QString& text) { statusLabel->setText(text); }
QString PortRow::GetType() const { return typeLabel->text(); }
QString PortRow::GetPort() const { return portLabel->text(); }
QString PortRow::GetStatus() const { return statusLabel->text(); }

void PortRow::DeleteLabels() {
  delete portLabel;
  delete typeLabel;
  delete statusLabel;
  portLabel = typeLabel = statusLabel = nullptr;
}
