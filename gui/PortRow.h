#ifndef CVN_GUI_PORTROW_H
#define CVN_GUI_PORTROW_H

#include <QString>

class QLabel;

// One row of a port list: the three labels it shows and the connection type it
// was created with, by which results find it. The labels belong to the list
// widget; a row only points at them.
class PortRow {
 public:
  PortRow(QLabel* port, QLabel* type, QLabel* status);

  void SetType(const QString& text);
  void SetPort(const QString& text);
  void SetStatus(const QString& text);
  QString GetType() const;
  QString GetPort() const;
  QString GetStatus() const;
  const QString& GetKey() const { return key; }

  // Removes the three labels from the screen and deletes them.
  void DeleteLabels();

 private:
  QLabel* portLabel;
  QLabel* typeLabel;
  QLabel* statusLabel;
  QString key;
};

#endif  // CVN_GUI_PORTROW_H
