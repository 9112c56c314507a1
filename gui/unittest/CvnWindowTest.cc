// The main window's address entry: what a typed name or address shows,
// which family is chosen and which record both tabs get; and the address
// field and the tabs while the tests run.
//
// Numeric addresses and "localhost" go to the real resolver; names that
// would need a name server ("dual.example") get canned answers, so that
// records of both families can be had without one.

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

#include "LoadTabFixture.h"
#include "SilentGateway.h"
#include "TargetRecord.h"
#include "gui/ConnectTestWidget.h"
#include "gui/CvnWindow.h"
#include "gui/LoadTestWidget.h"

namespace {

// A loopback address of this program's own.
const char kSilentGateway[] = "127.240.2.1";

// The window with canned answers for some names; the rest go to the real
// resolver.
class CannedWindow : public CvnWindow {
 public:
  QMap<QString, QStringList> answers;

 protected:
  void Resolve(const std::string& host, std::vector<std::string>& texts,
               std::vector<AddrInfo>& records) override {
    const QString name = QString::fromStdString(host);
    if (!answers.contains(name)) {
      CvnWindow::Resolve(host, texts, records);
      return;
    }
    for (const QString& address : answers.value(name)) {
      texts.push_back(address.toStdString());
      records.push_back(TargetRecord(address.toStdString()));
    }
  }
};

const QMap<QString, QStringList> kCanned = {
    {"dual.example", {"192.0.2.10", "2001:db8::10"}},
    {"mixed.example", {"2001:db8::1", "192.0.2.1", "2001:db8::2", "192.0.2.2"}},
};

// What the system's resolver gives for a name, the way the window asks
// (any family, stream sockets): numeric texts in its order.
QStringList SystemAddresses(const char* name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  QStringList texts;
  if (getaddrinfo(name, "0", &hints, &list) != 0) return texts;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* bytes =
        a->ai_family == AF_INET6
            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr)
            : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr);
    inet_ntop(a->ai_family, bytes, text, sizeof text);
    texts.append(text);
  }
  freeaddrinfo(list);
  return texts;
}

bool IsIPv6(const QString& address) { return address.contains(':'); }

}  // namespace

class CvnWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    window.reset(new CannedWindow);
    window->answers = kCanned;
    field = window->findChild<QLineEdit*>("addressLineEdit");
    enter = window->findChild<QPushButton*>("addressPushButton");
    result = window->findChild<QLabel*>("resolvedIpLabel");
    ipv4 = window->findChild<QRadioButton*>("ipv4RadioButton");
    ipv6 = window->findChild<QRadioButton*>("ipv6RadioButton");
    connectTab = window->findChild<ConnectTestWidget*>("connectTestWidget");
    loadTab = window->findChild<LoadTestWidget*>("loadTestWidget");
    QVERIFY(field && enter && result && ipv4 && ipv6 && connectTab && loadTab);
  }
  void cleanup() { window.reset(); }

  // Typed text, what the label says, the radio buttons, the tabs and the
  // record both tabs get (the connect tab's is read back).
  void AddressEntry_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("families");  // enabled radio buttons: "4", "6", "46" or ""
    QTest::addColumn<QString>("checked");   // "4", "6" or ""
    QTest::addColumn<QString>("handed");    // the record's address; empty: none

    QTest::newRow("IPv4 literal") << "127.0.0.1" << "127.0.0.1 resolved to 127.0.0.1" << "4"
                                  << "4" << "127.0.0.1";
    QTest::newRow("IPv6 literal") << "::1" << "::1 resolved to ::1" << "6" << "6" << "::1";
    QTest::newRow("IPv6 literal, written long")
        << "2001:DB8:0:0::5" << "2001:DB8:0:0::5 resolved to 2001:db8::5" << "6" << "6"
        << "2001:db8::5";
    QTest::newRow("both families, IPv6 last")
        << "dual.example" << "dual.example resolved to 192.0.2.10\n2001:db8::10" << "46" << "6"
        << "2001:db8::10";
    QTest::newRow("both families, IPv4 last: the first IPv4 record")
        << "mixed.example"
        << "mixed.example resolved to 2001:db8::1\n192.0.2.1\n2001:db8::2\n192.0.2.2" << "46"
        << "4" << "192.0.2.1";
    QTest::newRow("a name that does not resolve")
        << "gateway.invalid" << "Failed to resolve gateway.invalid" << "" << "" << "";
    // Shown as typed, never read as markup.
    QTest::newRow("markup that does not resolve")
        << "<b>gw</b>.invalid" << "Failed to resolve <b>gw</b>.invalid" << "" << "" << "";

    // localhost as this machine's resolver has it.
    const QStringList local = SystemAddresses("localhost");
    QString families, last, first;
    for (const QString& family : {QString("4"), QString("6")}) {
      for (const QString& a : local) {
        if ((family == "6") == IsIPv6(a) && !families.contains(family)) families += family;
      }
    }
    if (!local.isEmpty()) last = IsIPv6(local.last()) ? "6" : "4";
    for (const QString& a : local) {
      if (first.isEmpty() && (last == "6") == IsIPv6(a)) first = a;
    }
    QTest::newRow("localhost") << "localhost"
                               << (local.isEmpty() ? "Failed to resolve localhost"
                                                   : "localhost resolved to " + local.join('\n'))
                               << families << last << first;
  }
  void AddressEntry() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QString, families);
    QFETCH(QString, checked);
    QFETCH(QString, handed);
    QVERIFY(result->isHidden());

    QTest::keyClicks(field, typed);
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(!result->isHidden());
    QCOMPARE(result->text(), shown);
    QCOMPARE(result->textFormat(), Qt::PlainText);
    QCOMPARE(ipv4->isEnabled(), families.contains('4'));
    QCOMPARE(ipv6->isEnabled(), families.contains('6'));
    QCOMPARE(ipv4->isChecked(), checked == "4");
    QCOMPARE(ipv6->isChecked(), checked == "6");
    QCOMPARE(connectTab->isEnabled(), !handed.isEmpty());
    QCOMPARE(loadTab->isEnabled(), !handed.isEmpty());
    QCOMPARE(HandedAddress(), handed);

    // "Enter" resolves the same text again, to the same.
    QTest::mouseClick(enter, Qt::LeftButton);
    QCOMPARE(result->text(), shown);
    QCOMPARE(HandedAddress(), handed);
  }

  void SwitchingTheFamilyHandsTheOtherRecordOver() {
    Type("mixed.example");
    QCOMPARE(HandedAddress(), QString("192.0.2.1"));
    QTest::mouseClick(ipv6, Qt::LeftButton);
    QVERIFY(ipv6->isChecked());
    QCOMPARE(HandedAddress(), QString("2001:db8::1"));
    QTest::mouseClick(ipv4, Qt::LeftButton);
    QCOMPARE(HandedAddress(), QString("192.0.2.1"));
  }

  // A failed resolution disables the tabs; the radio buttons and the
  // record the tabs hold stay.
  void UnresolvableNameAfterAGoodOne() {
    Type("dual.example");
    Type("gateway.invalid");
    QCOMPARE(result->text(), QString("Failed to resolve gateway.invalid"));
    QVERIFY(!connectTab->isEnabled());
    QVERIFY(!loadTab->isEnabled());
    QVERIFY(ipv4->isEnabled() && ipv6->isEnabled() && ipv6->isChecked());
    QCOMPARE(HandedAddress(), QString("2001:db8::10"));
    // The old family's button hands nothing over: no record is at hand.
    QTest::mouseClick(ipv4, Qt::LeftButton);
    QCOMPARE(HandedAddress(), QString("2001:db8::10"));
    // A good name enables them again.
    Type("127.0.0.1");
    QVERIFY(connectTab->isEnabled() && loadTab->isEnabled());
    QVERIFY(!ipv6->isEnabled() && ipv4->isChecked());
  }

  // An empty field resolves nothing: the label shows, with what it said.
  void EmptyFieldOnlyShowsTheLabel() {
    QTest::mouseClick(enter, Qt::LeftButton);
    QVERIFY(!result->isHidden());
    QCOMPARE(result->text(), QString());
    QVERIFY(!connectTab->isEnabled());

    Type("127.0.0.1");
    field->clear();
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(result->text(), QString("127.0.0.1 resolved to 127.0.0.1"));
    QVERIFY(connectTab->isEnabled());
    QCOMPARE(HandedAddress(), QString("127.0.0.1"));
  }

  // The address field is locked while either tab runs a test. A resolution
  // that fails meanwhile ("Enter" stays usable) never disables a tab whose
  // test runs, so its run can still be stopped; it is disabled when its
  // run ends.
  void TestsRunningLockTheFieldAndKeepTheirTabs() {
    SilentGateway gateway(kSilentGateway);
    QVERIFY(gateway.Ok());
    Type(kSilentGateway);
    auto* connectButton = connectTab->findChild<QPushButton*>("testConnectButton");
    auto* loadButton = loadTab->findChild<QPushButton*>("loadTestButton");

    QTest::mouseClick(connectButton, Qt::LeftButton);
    QVERIFY(!field->isEnabled());
    QTest::mouseClick(loadButton, Qt::LeftButton);
    QCOMPARE(loadButton->text(), QString("Stop Load Test"));
    QVERIFY(!field->isEnabled());

    field->setText("gateway.invalid");
    QTest::mouseClick(enter, Qt::LeftButton);
    QCOMPARE(result->text(), QString("Failed to resolve gateway.invalid"));
    QVERIFY(connectTab->isEnabled());
    QVERIFY(loadTab->isEnabled());

    QTest::mouseClick(connectButton, Qt::LeftButton);
    QCOMPARE(connectButton->text(), QString("Test Connectivity"));
    QVERIFY(!connectTab->isEnabled());
    QVERIFY(loadTab->isEnabled());
    QVERIFY(!field->isEnabled());

    // The stream ends after the click: the field stays locked until then.
    QTest::mouseClick(loadButton, Qt::LeftButton);
    QVERIFY(!field->isEnabled());
    QVERIFY(WaitUntilIdle(loadButton));
    QVERIFY(!loadTab->isEnabled());
    QVERIFY(field->isEnabled());
  }

  // The lock is the rule of the two flags: stopping one test leaves the
  // field locked while the other runs, whichever ends first.
  void FieldLockFollowsBothTests() {
    window->SetConnectTestStarted(true);
    window->SetLoadTestStarted(true);
    window->SetConnectTestStarted(false);
    QVERIFY(!field->isEnabled());
    window->SetLoadTestStarted(false);
    QVERIFY(field->isEnabled());
    window->SetLoadTestStarted(true);
    QVERIFY(!field->isEnabled());
    window->SetLoadTestStarted(false);
    QVERIFY(field->isEnabled());
  }

  // The field loses its focus as the window goes; that must not ask the
  // window, half gone, for a resolution.
  void ClosingWithTheFieldFocused() {
    window->show();
    QApplication::setActiveWindow(window.get());
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    field->setFocus();
    QTest::keyClicks(field, "127.0.0.1");
    QVERIFY(field->hasFocus());
    window.reset();
  }

 private:
  void Type(const QString& text) {
    field->setText(text);
    QTest::keyClick(field, Qt::Key_Return);
  }

  QString HandedAddress() const {
    const AddrInfo record = connectTab->Address();
    if (!record.IsInet()) return QString();
    std::string text;
    return QString::fromStdString(record.address.ToString(text, false));
  }

  std::unique_ptr<CannedWindow> window;
  QLineEdit* field = nullptr;
  QPushButton* enter = nullptr;
  QLabel* result = nullptr;
  QRadioButton* ipv4 = nullptr;
  QRadioButton* ipv6 = nullptr;
  ConnectTestWidget* connectTab = nullptr;
  LoadTestWidget* loadTab = nullptr;
};

QTEST_MAIN(CvnWindowTest)
#include "CvnWindowTest.moc"
