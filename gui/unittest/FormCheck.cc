/*
 * CompareForm checks a built Qt form against a table in three passes. First, each table entry is
 * found by name breadth-first from the root and checked for its class, shown text, parent name and
 * place in its layout. Then, for each parent named in the table, it checks that the parent's named
 * children appear in table order. Last, it reports named widgets and layouts the table lacks. It
 * looks for these only under the root and under listed objects that are not opaque.
 */
#include "FormCheck.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLayout>
#include <QObject>
#include <QSet>
#include <QVariant>

#include "WidgetProbe.h"

namespace {

// Unnamed objects and Qt's own parts ("qt_scrollarea_viewport", a main
// window's "_layout").
bool IsQtPart(const QString& name) {
  return name.isEmpty() || name.startsWith("qt_") || name.startsWith('_');
}

bool IsFormPart(const QObject* object) {
  return object->isWidgetType() || qobject_cast<const QLayout*>(object);
}

QString Name(const QObject* object) { return object ? object->objectName() : QString("<none>"); }

// A group box's text is its title. Any other object's text is its "text" property, or empty when
// it has none.
QString TextOf(const QObject* object) {
  if (auto* box = qobject_cast<const QGroupBox*>(object)) return box->title();
  const QVariant text = object->property("text");
  return text.isValid() ? text.toString() : QString();
}

// Tells an object with no text apart from one whose text is empty, so an entry whose text is null
// flags only text that is actually shown.
bool HasText(const QObject* object) {
  return qobject_cast<const QGroupBox*>(object) || object->property("text").isValid();
}

// In a grid, the place is PlaceOf's row and column spans. In a box layout it is the index among
// all items, spacers included, so the third item is "#2".
QString PlaceIn(QLayout* layout, QObject* object) {
  if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
    const GridPlace place = PlaceOf(grid, object);
    return place.row < 0 ? QString("<not in it>") : ToString(place);
  }
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (item->widget() == object || item->layout() == object) return QString("#%1").arg(i);
  }
  return QString("<not in it>");
}

// The widget or layout of that name nearest to the root: forms nest, and a
// tab's form may use the same designer names as the window's.
QObject* Find(QObject* root, const QString& name) {
  // Goes level by level, so a match nearer the root wins over a deeper one of the same name.
  QList<QObject*> level{root};
  while (!level.isEmpty()) {
    QList<QObject*> next;
    for (QObject* object : level) {
      // Objects of the same name that are neither widgets nor layouts are passed over.
      if (object->objectName() == name && IsFormPart(object)) return object;
      next.append(object->children());
    }
    level = next;
  }
  return nullptr;
}

}  // namespace

QStringList CompareForm(QObject* root, const std::vector<FormObject>& table,
                        const QStringList& opaque) {
  QStringList faults;
  QStringList listed;
  QSet<QObject*> found;
  QMap<QString, QStringList> childrenInOrder;  // parent name -> children named in the table
  for (const FormObject& entry : table) {
    const QString name = entry.name;
    listed.append(name);
    QObject* object = Find(root, name);
    if (!object) {
      faults.append(name + ": missing");
      continue;
    }
    found.insert(object);
    if (QString(object->metaObject()->className()) != entry.className) {
      faults.append(QString("%1: class %2, not %3")
                        .arg(name, object->metaObject()->className(), entry.className));
    }
    if (entry.text && TextOf(object) != QString(entry.text)) {
      faults.append(QString("%1: text \"%2\", not \"%3\"").arg(name, TextOf(object), entry.text));
    }
    if (!entry.text && HasText(object) && !TextOf(object).isEmpty()) {
      faults.append(QString("%1: shows \"%2\"").arg(name, TextOf(object)));
    }
    if (Name(object->parent()) != entry.parent) {
      faults.append(QString("%1: parent %2, not %3").arg(name, Name(object->parent()), entry.parent));
    }
    // Each parent's list keeps table order; the later pass compares it with the order Qt holds the
    // children in.
    childrenInOrder[entry.parent].append(name);
    if (entry.layout) {
      auto* layout = qobject_cast<QLayout*>(Find(root, entry.layout));
      const QString place = layout ? PlaceIn(layout, object) : QString("<no layout>");
      if (place != entry.place) {
        faults.append(QString("%1: in %2 at %3, not %4").arg(name, entry.layout, place, entry.place));
      }
    }
  }

  for (auto it = childrenInOrder.begin(); it != childrenInOrder.end(); ++it) {
    // Qt's own parts (a scroll area's viewport) share one name between instances.
    if (IsQtPart(it.key())) continue;
    QObject* parent = Find(root, it.key());
    if (!parent) continue;
    QStringList created;
    // Children the table does not name for this parent are dropped, so only the relative order is
    // compared. A parent holding b then a, listed as a then b, reports "created as b a, not a b".
    for (const QString& child : NamedChildren(parent)) {
      if (it.value().contains(child)) created.append(child);
    }
    if (created != it.value()) {
      faults.append(QString("children of %1 created as %2, not %3")
                        .arg(it.key(), created.join(' '), it.value().join(' ')));
    }
  }

  for (QObject* object : root->findChildren<QObject*>()) {
    const QString name = object->objectName();
    if (!IsFormPart(object) || IsQtPart(name) || found.contains(object)) continue;
    QObject* parent = object->parent();
    // An unlisted object under an unlisted parent is not reported itself, since the parent is
    // checked first. Children of opaque objects are never reported.
    const bool looked = parent == root || (found.contains(parent) && !opaque.contains(Name(parent)));
    if (looked) faults.append(name + ": not in the table");
  }
  return faults;
}
