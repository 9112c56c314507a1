// The window against texts too long for their places, from the gateway and
// from the user: a contact reply naming a media address of 150 characters,
// or a host name of 38, which the UDP list shows refused, and a typed name of
// 169 characters that does not resolve. The window keeps what it has after
// the same steps with a plain gateway: its width at the size it opens with,
// at the narrowest the plain window can be made and at a wider one, and the
// widths of the fields that add a TCP port there. Every text is kept whole,
// and what is shortened on screen is read whole on hover.

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <string>
#include <vector>

#include "GatewayForTab.h"
#include "WidgetProbe.h"
#include "gui/CvnWindow.h"
#include "gui/ElidedLabel.h"
#include "gui/PortListWidget.h"

namespace {

// Bound on waiting for a whole run against a gateway that answers.
constexpr int kRunMs = 60000;

// A width a user may pick beyond the one the window opens with: the whole
// of a common screen.
constexpr int kWide = 1280;

// A name under a domain that never resolves: 169 characters.
const QString kUnresolvable = QString("gateway-").repeated(20) + "x.invalid";

// How the UDP list names the row of a refused media address.
const char kRefusedRow[] = "IS Media Address";
const char kReason[] = "REFUSED: not an IP address";

// The window that answers a name under .invalid as a resolver must,
// without asking a name server.
class NoNameServerWindow : public CvnWindow {
 protected:
  void Resolve(const std::string& host, std::vector<std::string>& texts,
               std::vector<AddrInfo>& records) override {
    if (QString::fromStdString(host).endsWith(".invalid")) return;
    CvnWindow::Resolve(host, texts, records);
  }
};

// Lets the layouts take in a change: they do it in passes of the event loop.
void Settle() {
  for (int i = 0; i < 3; ++i) QTest::qWait(20);
}

// What the window gives the user at one size.
struct Widths {
  int window = 0;
  int narrowest = 0;  // the narrowest the window can be made
  int description = 0;  // the "Connection Type" field
  int port = 0;         // the "Port Number" field
};

// The window resized to `width` (it takes no less than its narrowest) and
// the 800 pixels of height it opens with.
Widths Measure(CvnWindow& window, int width) {
  window.resize(width, 800);
  Settle();
  Widths seen;
  seen.window = window.width();
  seen.narrowest = window.minimumSizeHint().width();
  seen.description = window.findChild<QLineEdit*>("portDescriptionLineEdit")->width();
  seen.port = window.findChild<QLineEdit*>("portLineEdit")->width();
  return seen;
}

// Types a text into the address field, as a person does, and presses Return.
void Type(CvnWindow& window, const QString& text) {
  auto* field = window.findChild<QLineEdit*>("addressLineEdit");
  field->selectAll();
  QTest::keyClicks(field, text);
  QTest::keyClick(field, Qt::Key_Return);
}

// The cell of a port list's row of that connection type.
ElidedLabel* Cell(PortListWidget* list, const QString& type, int column) {
  auto* grid = qobject_cast<QGridLayout*>(list->layout());
  for (int row = 1; row < grid->rowCount(); ++row) {
    if (CellText(grid, row, 0) != type) continue;
    return qobject_cast<ElidedLabel*>(grid->itemAtPosition(row, column)->widget());
  }
  return nullptr;
}

}  // namespace

class WindowLongTextsTest : public QObject {
  Q_OBJECT

 private slots:
  // The plain window: a run against a gateway whose texts all fit.
  void initTestCase() {
    e2e::GatewayEmulator gateway;
    CVN_QT_START_EMULATOR(gateway, e2e::EmulatorConfig());
    NoNameServerWindow window;
    Open(window);
    Run(window, gateway);
    if (QTest::currentTestFailed()) return;
    const Widths opened = Measure(window, 1000);
    plain = {opened, Measure(window, opened.narrowest), Measure(window, kWide)};
  }

  void KeepsItsWidth_data() {
    QTest::addColumn<QString>("media");  // the IS media address named; empty: the gateway's own
    QTest::newRow("plain gateway") << QString();
    QTest::newRow("150-character media address")
        << QString("media-gateway-").repeated(11).left(150);
    QTest::newRow("38-character host name") << "media-gw-01.voice.example-provider.net";
  }
  void KeepsItsWidth() {
    QFETCH(QString, media);
    QVERIFY(!plain.empty());
    e2e::EmulatorConfig config;
    // Alone in the reply's text, which has room for 168 bytes.
    if (!media.isEmpty()) config.Set("contact.text", "rtpis=" + media.toStdString());
    e2e::GatewayEmulator gateway;
    CVN_QT_START_EMULATOR(gateway, config);
    NoNameServerWindow window;
    Open(window);

    Run(window, gateway);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(Departures(window), QString());
    if (!media.isEmpty()) {
      auto* udp = window.findChild<PortListWidget*>("udpPortListWidget");
      QVERIFY(GridRows(udp).contains(QString(kRefusedRow) + '|' + media + '|' + kReason));
      ElidedLabel* address = Cell(udp, kRefusedRow, 1);
      ElidedLabel* reason = Cell(udp, kRefusedRow, 2);
      QVERIFY(address && reason);
      QCOMPARE(ReadText(address), media);
      QCOMPARE(ReadText(reason), QString(kReason));
    }

    auto* result = window.findChild<QLabel*>("resolvedIpLabel");
    QVERIFY(result);
    Type(window, kUnresolvable);
    QCOMPARE(result->text(), "Failed to resolve " + kUnresolvable);
    QCOMPARE(Departures(window), QString());
    auto* shortening = qobject_cast<ElidedLabel*>(result);
    QVERIFY(shortening);
    QCOMPARE(ReadText(shortening), "Failed to resolve " + kUnresolvable);

    const QString address = QString::fromStdString(gateway.Address());
    Type(window, address);
    QCOMPARE(result->text(), address + " resolved to " + address);
    QCOMPARE(Departures(window), QString());
  }

 private:
  // As the program opens it.
  void Open(CvnWindow& window) {
    window.show();
    window.setStyleSheet(QString());
    window.resize(1000, 800);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
  }

  // The gateway's address typed, then a whole connect run.
  void Run(CvnWindow& window, const e2e::GatewayEmulator& gateway) {
    Type(window, QString::fromStdString(gateway.Address()));
    auto* button = window.findChild<QPushButton*>("testConnectButton");
    auto* status = window.findChild<QLabel*>("testStatusLabel");
    QVERIFY(button && status && button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QString("Done"), kRunMs);
  }

  // How the window departs from the plain one at the sizes it was measured
  // at: wider, narrowest at more, the fields narrower. Empty when it does
  // not.
  QString Departures(CvnWindow& window) const {
    QStringList found;
    for (const Widths& before : plain) {
      const Widths now = Measure(window, before.window);
      const QString at = QString("at %1 pixels: ").arg(before.window);
      if (now.window != before.window) found << at + QString("%1 wide").arg(now.window);
      if (now.narrowest > before.narrowest) {
        found << at + QString("narrowest %1, before %2").arg(now.narrowest).arg(before.narrowest);
      }
      if (now.description < before.description || now.port < before.port) {
        found << at + QString("fields %1 and %2 wide, before %3 and %4")
                          .arg(now.description)
                          .arg(now.port)
                          .arg(before.description)
                          .arg(before.port);
      }
    }
    Measure(window, 1000);
    return found.join("; ");
  }

  // The plain window at the size it opens with, at its narrowest, and wide.
  std::vector<Widths> plain;
};

QTEST_MAIN(WindowLongTextsTest)
#include "WindowLongTextsTest.moc"
