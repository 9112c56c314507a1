#ifndef CVN_GUI_UNITTEST_FORMCHECK_H
#define CVN_GUI_UNITTEST_FORMCHECK_H

// Compares a built form with a table of the objects it must hold.

#include <vector>

#include <QStringList>

class QObject;

// One widget or layout of a form. Tables list them in creation order.
struct FormObject {
  const char* name;
  const char* className;
  const char* text;    // label, button, check box, spin box or line edit text, group-box title;
                       // nullptr when the object shows none
  const char* parent;  // object name of its Qt parent
  const char* layout;  // object name of the layout that holds it; nullptr for none
  const char* place;   // in a grid layout "row,column (rows x columns)", in a box
                       // layout "#index" counting spacers too; nullptr for none
};

// Everything in the table that the form gets wrong, one line each; empty
// when the form agrees. Checks each object's class, text, parent and place,
// that the children of each parent were created in the table's order, and
// that the form has no named widget or layout the table lacks, looking only
// at children of the root and of table objects not named in `opaque` (custom
// widgets whose insides are theirs).
QStringList CompareForm(QObject* root, const std::vector<FormObject>& table,
                        const QStringList& opaque = QStringList());

// Fails the running Qt test with every fault listed.
#define CVN_VERIFY_FORM(...)                                  \
  do {                                                        \
    const QStringList faults_ = CompareForm(__VA_ARGS__);     \
    QVERIFY2(faults_.isEmpty(), qPrintable(faults_.join('\n'))); \
  } while (false)

#endif  // CVN_GUI_UNITTEST_FORMCHECK_H
