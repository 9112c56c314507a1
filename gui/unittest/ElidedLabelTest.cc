// The label that shortens a text it has no room for: what it shows and
// paints at a given width, how much room it asks for, and what a hover over
// it shows.

#include <QLabel>
#include <QtTest>

#include <algorithm>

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
    QTest::addColumn<int>("mode");  // where a line is shortened
    QTest::addColumn<bool>("shortened");
    QTest::addColumn<QString>("starts");  // what the shown text starts and ends with
    QTest::addColumn<QString>("ends");
    const int left = Qt::AlignLeft | Qt::AlignVCenter;
    const int right = Qt::AlignRight | Qt::AlignVCenter;
    const int middle = Qt::ElideMiddle;
    const QString start = "Error - Could";
    const QString end = "or directory";
    const QString fits = "No echo has come back from the VRX yet";
    QTest::newRow("long, framed") << kLongText << int(QFrame::StyledPanel) << left << middle
                                  << true << start << end;
    QTest::newRow("long, no frame") << kLongText << int(QFrame::NoFrame) << left << middle << true
                                    << start << end;
    QTest::newRow("long, right") << kLongText << int(QFrame::StyledPanel) << right << middle
                                 << true << start << end;
    QTest::newRow("long, shortened at its end")
        << kLongText << int(QFrame::StyledPanel) << left << int(Qt::ElideRight) << true
        << "Error - Could not open CSV file /pp" << QString(QChar(0x2026));
    // A line that fits stays whole above the one that is shortened.
    QTest::newRow("two lines, the second long")
        << fits + "\n" + kLongText << int(QFrame::StyledPanel) << left << middle << true
        << fits + "\n" + start << end;
    QTest::newRow("fits") << fits << int(QFrame::StyledPanel) << left << middle << false << fits
                          << fits;
    QTest::newRow("empty") << QString() << int(QFrame::StyledPanel) << left << middle << false
                           << QString() << QString();
  }
  void ShowsAndPaintsWhatFits() {
    QFETCH(QString, text);
    QFETCH(int, frame);
    QFETCH(int, align);
    QFETCH(int, mode);
    QFETCH(bool, shortened);
    QFETCH(QString, starts);
    QFETCH(QString, ends);
    QWidget host;
    host.resize(420, 80);
    auto* label = new ElidedLabel(&host);
    label->setTextFormat(Qt::PlainText);
    label->setFrameShape(static_cast<QFrame::Shape>(frame));
    label->setAlignment(static_cast<Qt::Alignment>(align));
    label->SetElideMode(static_cast<Qt::TextElideMode>(mode));
    label->setText(text);
    label->setGeometry(10, 10, 400, label->sizeHint().height());

    QCOMPARE(label->text(), text);
    const QString shown = label->ShownText();
    if (shortened) {
      QVERIFY2(shown.size() < text.size() && shown.contains(QChar(0x2026)), qPrintable(shown));
      QCOMPARE(shown.count('\n'), text.count('\n'));
    } else {
      QCOMPARE(shown, text);
    }
    QVERIFY2(shown.startsWith(starts) && shown.endsWith(ends), qPrintable(shown));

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

  // Kept to a width, the label asks for no more, whatever its text; a
  // short text asks for its own room.
  void KeepsToTheRoomAsked() {
    ElidedLabel label;
    QLabel stock;
    label.SetMostRoomAsked(100);
    for (const QString& text : {QString("OK"), kLongText}) {
      label.setText(text);
      stock.setText(text);
      const int asked = std::min(stock.sizeHint().width(), 100);
      QCOMPARE(label.sizeHint(), QSize(asked, stock.sizeHint().height()));
      QCOMPARE(label.minimumSizeHint(), QSize(asked, stock.minimumSizeHint().height()));
    }
  }

  // A hover shows the whole text while the label shows it shortened, and
  // nothing of its own while it fits; a tooltip set on the label wins.
  void HoverShowsTheWholeTextWhileShortened_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<QString>("read");
    QTest::newRow("shortened") << kLongText << QString() << kLongText;
    QTest::newRow("fits") << "No echo has come back from the VRX yet" << QString() << QString();
    QTest::newRow("a tooltip of its own") << kLongText << "the label's own" << "the label's own";
  }
  void HoverShowsTheWholeTextWhileShortened() {
    QFETCH(QString, text);
    QFETCH(QString, toolTip);
    QFETCH(QString, read);
    QWidget host;
    host.resize(420, 60);
    auto* label = new ElidedLabel(&host);
    label->setText(text);
    label->setToolTip(toolTip);
    label->setGeometry(10, 10, 400, label->sizeHint().height());
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QCOMPARE(HoverText(label), read);
  }
};

QTEST_MAIN(ElidedLabelTest)
#include "ElidedLabelTest.moc"
