// The label that shortens a text it has no room for: what it shows and
// paints at a given width, and how much room it asks for.

#include <QLabel>
#include <QtTest>

#include "WidgetProbe.h"
#include "gui/ElidedLabel.h"

namespace {

// A path far wider than any screen, with a reason after it, as the load
// tab's status line says a CSV file it cannot open.
const QString kLongText = "Error - Could not open CSV file /" + QString(300, 'p') +
                          "/results.csv: No such file or directory";

}  // namespace

class ElidedLabelTest : public QObject {
  Q_OBJECT

 private slots:
  // At a width of 400 pixels: the text shown and the text painted.
  void ShowsAndPaintsWhatFits_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("frame");
    QTest::addColumn<int>("align");
    QTest::addColumn<bool>("shortened");
    const int left = Qt::AlignLeft | Qt::AlignVCenter;
    const int right = Qt::AlignRight | Qt::AlignVCenter;
    QTest::newRow("long, framed") << kLongText << int(QFrame::StyledPanel) << left << true;
    QTest::newRow("long, no frame") << kLongText << int(QFrame::NoFrame) << left << true;
    QTest::newRow("long, right") << kLongText << int(QFrame::StyledPanel) << right << true;
    QTest::newRow("fits") << "No echo has come back from the VRX yet" << int(QFrame::StyledPanel)
                          << left << false;
    QTest::newRow("empty") << QString() << int(QFrame::StyledPanel) << left << false;
  }
  void ShowsAndPaintsWhatFits() {
    QFETCH(QString, text);
    QFETCH(int, frame);
    QFETCH(int, align);
    QFETCH(bool, shortened);
    QWidget host;
    host.resize(420, 60);
    auto* label = new ElidedLabel(&host);
    label->setTextFormat(Qt::PlainText);
    label->setFrameShape(static_cast<QFrame::Shape>(frame));
    label->setAlignment(static_cast<Qt::Alignment>(align));
    label->setText(text);
    label->setGeometry(10, 10, 400, label->sizeHint().height());

    QCOMPARE(label->text(), text);
    const QString shown = label->ShownText();
    if (shortened) {
      QVERIFY2(shown.size() < text.size() && shown.contains(QChar(0x2026)), qPrintable(shown));
      QVERIFY2(shown.startsWith("Error - Could") && shown.endsWith("or directory"),
               qPrintable(shown));
    } else {
      QCOMPARE(shown, text);
    }

    // A stock label with the shown text paints the same; with the whole
    // text it would not, where the text is shortened.
    auto makeStock = [&](const QString& stockText) {
      auto* stock = new QLabel;
      stock->setTextFormat(Qt::PlainText);
      stock->setFrameShape(label->frameShape());
      stock->setAlignment(label->alignment());
      stock->setText(stockText);
      return stock;
    };
    QLabel* same = makeStock(shown);
    QVERIFY(PaintsAs(label, same));
    QLabel* whole = makeStock(text);
    QCOMPARE(PaintsAs(label, whole), !shortened);
  }

  // The label asks for its whole text's room, and needs little: a long
  // text does not widen what holds it.
  void AsksForTheWholeTextAndNeedsLittle() {
    ElidedLabel label;
    QLabel stock;
    for (QLabel* l : {static_cast<QLabel*>(&label), &stock}) {
      l->setFrameShape(QFrame::StyledPanel);
      l->setTextFormat(Qt::PlainText);
    }
    label.setText("OK");
    stock.setText("OK");
    QCOMPARE(label.minimumSizeHint(), stock.minimumSizeHint());

    label.setText(kLongText);
    stock.setText(kLongText);
    QCOMPARE(label.sizeHint(), stock.sizeHint());
    QCOMPARE(label.minimumSizeHint().height(), stock.minimumSizeHint().height());
    const int twenty = 20 * label.fontMetrics().averageCharWidth();
    QVERIFY2(label.minimumSizeHint().width() <= twenty + 20,
             qPrintable(QString::number(label.minimumSizeHint().width())));
    QVERIFY(label.minimumSizeHint().width() >= twenty);
  }
};

QTEST_MAIN(ElidedLabelTest)
#include "ElidedLabelTest.moc"
