/*
 * Checks the load tab's designer form on its own: each test function builds a fresh, plain QWidget
 * through the generated Ui_LoadTestWidget, with no tab logic behind it, and compares what setupUi
 * made against the tables here. kForm gives every object's class, text, parent, layout and place
 * for CVN_VERIFY_FORM, and kValueLabels and kGradeLabels name the labels whose frames are checked.
 * The other functions cover the spacers, which are not objects, the top widget's settings, the
 * style sheets, the starting values, the spin box's range under typing, and the texts that
 * retranslateUi puts back.
 */
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QtTest>

#include "FormCheck.h"
#include "ui_LoadTestWidget.h"

namespace {

// The top widget's name, and the parent of most widgets in kForm; setupUi gives it only to a
// widget that has no name yet (see TabSettings).
const char kTab[] = "LoadTestWidget";
// Compared as one exact string, so spacing and the order of the rules matter.
const char kGroupBoxStyle[] =
    "QGroupBox{border:2px solid gray;border-radius:5px;margin-top: 1ex;font-weight: bold;} "
    "QGroupBox::title{subcontrol-origin: margin;subcontrol-position:top left;padding:0 3px;}";

// Every widget and layout of the form in creation order (the four spacers are
// not objects; their places show in the box-layout indexes).
const std::vector<FormObject> kForm = {
    {"verticalLayout", "QVBoxLayout", nullptr, kTab, nullptr, nullptr},
    {"horizontalLayout_2", "QHBoxLayout", nullptr, "verticalLayout", "verticalLayout", "#0"},
    {"g711RadioButton", "QRadioButton", "G.711 (uncompressed)", kTab, "horizontalLayout_2", "#0"},
    {"g729RadioButton", "QRadioButton", "G.729 (compressed)", kTab, "horizontalLayout_2", "#1"},
    {"loadTestButton", "QPushButton", "Start Load Test", kTab, "horizontalLayout_2", "#2"},
    {"horizontalLayout_3", "QHBoxLayout", nullptr, "verticalLayout", "verticalLayout", "#1"},
    // A check box that shortens a long caption instead of widening the window.
    {"logCheckBox", "ElidedCheckBox", "Log performance results to file", kTab,
     "horizontalLayout_3", "#0"},
    {"groupBox", "QGroupBox", "Packets", kTab, "verticalLayout", "#2"},
    {"gridLayout", "QGridLayout", nullptr, "groupBox", nullptr, nullptr},
    {"label", "QLabel", "Sent", "groupBox", "gridLayout", "0,0 (1x1)"},
    {"packetsSentLabel", "QLabel", "", "groupBox", "gridLayout", "0,1 (1x1)"},
    {"label_5", "QLabel", "Lost to VRX", "groupBox", "gridLayout", "0,3 (1x1)"},
    {"lostToVrxLabel", "QLabel", "", "groupBox", "gridLayout", "0,4 (1x1)"},
    {"percentLostToVrxLabel", "QLabel", "", "groupBox", "gridLayout", "0,5 (1x1)"},
    {"label_18", "QLabel", "%", "groupBox", "gridLayout", "0,6 (1x1)"},
    {"lostToVrxGradeLabel", "QLabel", "", "groupBox", "gridLayout", "0,7 (1x1)"},
    {"label_2", "QLabel", "InFlight", "groupBox", "gridLayout", "1,0 (1x1)"},
    {"packetsReceivedLabel", "QLabel", "", "groupBox", "gridLayout", "1,1 (1x1)"},
    {"label_6", "QLabel", "Lost from VRX", "groupBox", "gridLayout", "1,3 (1x1)"},
    {"lostFromVrxLabel", "QLabel", "", "groupBox", "gridLayout", "1,4 (1x1)"},
    {"percentLostFromVrxLabel", "QLabel", "", "groupBox", "gridLayout", "1,5 (1x1)"},
    {"label_19", "QLabel", "%", "groupBox", "gridLayout", "1,6 (1x1)"},
    {"lostFromVrxGradeLabel", "QLabel", "", "groupBox", "gridLayout", "1,7 (1x1)"},
    {"gridLayout_2", "QGridLayout", nullptr, "verticalLayout", "verticalLayout", "#3"},
    {"label_3", "QLabel", "1 sec", kTab, "gridLayout_2", "1,0 (1x1)"},
    {"label_4", "QLabel", "20 sec", kTab, "gridLayout_2", "2,0 (1x1)"},
    {"groupBox_2", "QGroupBox", "Delay (ms)", kTab, "gridLayout_2", "0,1 (3x1)"},
    {"gridLayout_4", "QGridLayout", nullptr, "groupBox_2", nullptr, nullptr},
    {"label_9", "QLabel", "Min", "groupBox_2", "gridLayout_4", "0,0 (1x1)"},
    {"label_10", "QLabel", "Avg", "groupBox_2", "gridLayout_4", "0,1 (1x1)"},
    {"label_11", "QLabel", "Max", "groupBox_2", "gridLayout_4", "0,2 (1x1)"},
    {"minDelay1sLabel", "QLabel", "", "groupBox_2", "gridLayout_4", "1,0 (1x1)"},
    {"averageDelay1sLabel", "QLabel", "", "groupBox_2", "gridLayout_4", "1,1 (1x1)"},
    {"maxDelay1sLabel", "QLabel", "", "groupBox_2", "gridLayout_4", "1,2 (1x1)"},
    {"delayGrade1sLabel", "QLabel", "", "groupBox_2", "gridLayout_4", "1,3 (1x1)"},
    {"minDelay20sLabel", "QLabel", "", "groupBox_2", "gridLayout_4", "2,0 (1x1)"},
    {"averageDelay20sLabel", "QLabel", "", "groupBox_2", "gridLayout_4", "2,1 (1x1)"},
    {"maxDelay20sLabel", "QLabel", "", "groupBox_2", "gridLayout_4", "2,2 (1x1)"},
    {"delayGrade20sLabel", "QLabel", "", "groupBox_2", "gridLayout_4", "2,3 (1x1)"},
    {"groupBox_3", "QGroupBox", "Loss", kTab, "gridLayout_2", "0,2 (3x1)"},
    {"gridLayout_5", "QGridLayout", nullptr, "groupBox_3", nullptr, nullptr},
    {"label_12", "QLabel", "Packets", "groupBox_3", "gridLayout_5", "0,0 (1x1)"},
    {"label_15", "QLabel", "%", "groupBox_3", "gridLayout_5", "0,1 (1x1)"},
    {"loss1sLabel", "QLabel", "", "groupBox_3", "gridLayout_5", "1,0 (1x1)"},
    {"percentageLoss1sLabel", "QLabel", "", "groupBox_3", "gridLayout_5", "1,1 (1x1)"},
    {"gradeLoss1sLabel", "QLabel", "", "groupBox_3", "gridLayout_5", "1,2 (1x1)"},
    {"loss20sLabel", "QLabel", "", "groupBox_3", "gridLayout_5", "2,0 (1x1)"},
    {"percentageLoss20sLabel", "QLabel", "", "groupBox_3", "gridLayout_5", "2,1 (1x1)"},
    {"gradeLoss20sLabel", "QLabel", "", "groupBox_3", "gridLayout_5", "2,2 (1x1)"},
    {"groupBox_4", "QGroupBox", "Standard Deviation", kTab, "gridLayout_2", "0,3 (3x1)"},
    {"gridLayout_6", "QGridLayout", nullptr, "groupBox_4", nullptr, nullptr},
    {"label_27", "QLabel", "STD", "groupBox_4", "gridLayout_6", "0,0 (1x1)"},
    {"label_28", "QLabel", "Normalized", "groupBox_4", "gridLayout_6", "0,1 (1x1)"},
    {"standardDeviation1sLabel", "QLabel", "", "groupBox_4", "gridLayout_6", "1,0 (1x1)"},
    {"normalizedDeviation1sLabel", "QLabel", "", "groupBox_4", "gridLayout_6", "1,1 (1x1)"},
    {"gradeDeviation1sLabel", "QLabel", "", "groupBox_4", "gridLayout_6", "1,2 (1x1)"},
    {"standardDeviation20sLabel", "QLabel", "", "groupBox_4", "gridLayout_6", "2,0 (1x1)"},
    {"normalizedDeviation20sLabel", "QLabel", "", "groupBox_4", "gridLayout_6", "2,1 (1x1)"},
    {"gradeDeviation20sLabel", "QLabel", "", "groupBox_4", "gridLayout_6", "2,2 (1x1)"},
    {"groupBox_5", "QGroupBox", "Characteristics", kTab, "verticalLayout", "#4"},
    {"gridLayout_7", "QGridLayout", nullptr, "groupBox_5", nullptr, nullptr},
    {"label_8", "QLabel", "Delay (max, average, min)", "groupBox_5", "gridLayout_7", "0,0 (1x1)"},
    {"label_13", "QLabel", "20 sec Delay Histogram", "groupBox_5", "gridLayout_7", "0,1 (1x1)"},
    {"label_7", "QLabel", "Histogram Bucket size", "groupBox_5", "gridLayout_7", "0,2 (1x1)"},
    {"frame", "QFrame", nullptr, "groupBox_5", "gridLayout_7", "3,0 (2x1)"},
    {"horizontalLayout", "QHBoxLayout", nullptr, "frame", nullptr, nullptr},
    {"delayLossWidget", "DelayPlotWidget", nullptr, "frame", "horizontalLayout", "#0"},
    {"gridLayout_8", "QGridLayout", nullptr, "gridLayout_7", "gridLayout_7", "3,1 (2x1)"},
    {"bucketLayout", "QHBoxLayout", nullptr, "gridLayout_8", "gridLayout_8", "0,0 (1x2)"},
    {"lessThanBucketLabel", "QLabel", "< 1 ms", "groupBox_5", "gridLayout_8", "1,0 (1x1)"},
    {"greaterThanBucketLabel", "QLabel", "> 9 ms", "groupBox_5", "gridLayout_8", "1,1 (1x1)"},
    {"bucketSizeSpinBox", "QSpinBox", "1", "groupBox_5", "gridLayout_7", "3,2 (1x1)"},
    // A label that shortens a long error instead of widening the window.
    {"statusLabel", "ElidedLabel", "", kTab, "verticalLayout", "#5"},
};

// The labels that show numbers: sunken panels with a line width of 2.
const char* const kValueLabels[] = {
    "packetsSentLabel",         "lostToVrxLabel",           "percentLostToVrxLabel",
    "packetsReceivedLabel",     "lostFromVrxLabel",         "percentLostFromVrxLabel",
    "minDelay1sLabel",          "averageDelay1sLabel",      "maxDelay1sLabel",
    "minDelay20sLabel",         "averageDelay20sLabel",     "maxDelay20sLabel",
    "loss1sLabel",              "percentageLoss1sLabel",    "loss20sLabel",
    "percentageLoss20sLabel",   "standardDeviation1sLabel", "normalizedDeviation1sLabel",
    "standardDeviation20sLabel", "normalizedDeviation20sLabel"};
// The labels that show grades: sunken panels like the value labels, but with a line width of 4.
const char* const kGradeLabels[] = {"lostToVrxGradeLabel", "lostFromVrxGradeLabel",
                                    "delayGrade1sLabel",   "delayGrade20sLabel",
                                    "gradeLoss1sLabel",    "gradeLoss20sLabel",
                                    "gradeDeviation1sLabel", "gradeDeviation20sLabel"};

}  // namespace

// No slot shares state: each builds its own widget and Ui object on the stack, so the order in
// which the slots run does not matter.
class LoadTestFormTest : public QObject {
  Q_OBJECT

 private slots:
  void FormHoldsTheNamedObjects() {
    QWidget tab;
    Ui_LoadTestWidget ui;
    ui.setupUi(&tab);
    // The form must match kForm in object names, classes, texts, parents and places;
    // delayLossWidget is the one name handed to the macro apart from the table.
    CVN_VERIFY_FORM(&tab, kForm, {"delayLossWidget"});
    // The spacers, by their places in the layouts.
    QVERIFY(ui.horizontalLayout_2->itemAt(3)->spacerItem());
    // horizontalLayout_2 holds its three widgets at #0 to #2, so its spacer is item 3;
    // horizontalLayout_3 holds only logCheckBox at #0, so its spacer is item 1.
    QVERIFY(ui.horizontalLayout_3->itemAt(1)->spacerItem());
    // In kForm, row 0 of gridLayout skips column 2 (0,1 then 0,3); the spacer fills that gap
    // between the Sent column and the loss columns.
    QVERIFY(ui.gridLayout->itemAtPosition(0, 2)->spacerItem());
    // Left of groupBox_2, which starts at column 1, and above the "1 sec" and "20 sec" labels at
    // 1,0 and 2,0.
    QVERIFY(ui.gridLayout_2->itemAtPosition(0, 0)->spacerItem());
    // Below the spin box at 3,2; the frame and gridLayout_8 span rows 3 and 4 (2x1), so this
    // spacer keeps the spin box at the top of its column.
    QVERIFY(ui.gridLayout_7->itemAtPosition(4, 2)->spacerItem());
    // The form puts no bars into the bucket layout.
    QCOMPARE(ui.bucketLayout->count(), 0);
  }

  void TabSettings() {
    QWidget tab;
    Ui_LoadTestWidget ui;
    ui.setupUi(&tab);
    QCOMPARE(tab.objectName(), QString("LoadTestWidget"));
    // The size saved in the form, which a caller's resize replaces (the screenshot test uses 1000
    // by 760).
    QCOMPARE(tab.size(), QSize(749, 503));
    QCOMPARE(tab.windowTitle(), QString("Form"));
    QCOMPARE(tab.styleSheet(), QString());

    QWidget named;
    named.setObjectName("loadTestWidget");
    // A widget that already has a name keeps it; setupUi only names a widget whose name is empty.
    Ui_LoadTestWidget().setupUi(&named);
    QCOMPARE(named.objectName(), QString("loadTestWidget"));
  }

  void StyleSheets() {
    QWidget tab;
    Ui_LoadTestWidget ui;
    ui.setupUi(&tab);
    for (QGroupBox* box : {ui.groupBox, ui.groupBox_2, ui.groupBox_3, ui.groupBox_4, ui.groupBox_5}) {
      QCOMPARE(box->styleSheet(), QString(kGroupBoxStyle));
    }
    // The plot's dark green background, the same colour the screenshot test looks for in its
    // picture.
    QCOMPARE(ui.delayLossWidget->styleSheet(), QString("background-color: rgb(0, 64, 0);"));
  }

  void InitialState() {
    QWidget tab;
    Ui_LoadTestWidget ui;
    ui.setupUi(&tab);
    // G.711 is the codec chosen at the start, and logging starts off, so no save dialog opens
    // while the form is built.
    QVERIFY(ui.g711RadioButton->isChecked());
    QVERIFY(!ui.g729RadioButton->isChecked());
    QVERIFY(!ui.logCheckBox->isChecked());
    // The bucket size starts at its minimum of 1.
    QCOMPARE(ui.bucketSizeSpinBox->value(), 1);
    QCOMPARE(ui.bucketSizeSpinBox->minimum(), 1);
    QCOMPARE(ui.bucketSizeSpinBox->maximum(), 100);
  }

  // What typing leaves in the spin box once Enter is pressed: the validator refuses any key that
  // cannot lead to a value from 1 to 100.
  void BucketSizeStaysWithinOneToHundred_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("value");
    QTest::newRow("lowest") << "1" << 1;
    QTest::newRow("highest") << "100" << 100;
    QTest::newRow("zero") << "0" << 1;
    // After "10", a further "1" would make 101, above the maximum, so the key is dropped and 10
    // stays.
    QTest::newRow("above") << "101" << 10;   // the last digit is refused
    // With a minimum of 1 no sign is accepted, so only the "5" stays.
    QTest::newRow("negative") << "-5" << 5;  // the sign is refused
    QTest::newRow("in range") << "37" << 37;
  }
  void BucketSizeStaysWithinOneToHundred() {
    QFETCH(QString, typed);
    QFETCH(int, value);
    QWidget tab;
    Ui_LoadTestWidget ui;
    ui.setupUi(&tab);
    // Key clicks reach the spin box only once the window is shown and exposed and the box has the
    // focus.
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    // Selecting all first makes the typed text replace the starting "1"; without it, "37" would be
    // typed after the 1, and its last digit refused as in 137.
    ui.bucketSizeSpinBox->setFocus();
    ui.bucketSizeSpinBox->selectAll();
    QTest::keyClicks(ui.bucketSizeSpinBox, typed);
    QTest::keyClick(ui.bucketSizeSpinBox, Qt::Key_Enter);
    QCOMPARE(ui.bucketSizeSpinBox->value(), value);
    // A value set from code is clamped as well: 1000 becomes the maximum, 100.
    ui.bucketSizeSpinBox->setValue(1000);
    QCOMPARE(ui.bucketSizeSpinBox->value(), 100);
  }

  void LabelFrames() {
    QWidget tab;
    Ui_LoadTestWidget ui;
    ui.setupUi(&tab);
    for (const char* name : kValueLabels) {
      auto* label = tab.findChild<QLabel*>(name);
      QVERIFY2(label, name);
      QCOMPARE(label->frameShape(), QFrame::Panel);
      QCOMPARE(label->frameShadow(), QFrame::Sunken);
      QCOMPARE(label->lineWidth(), 2);
    }
    for (const char* name : kGradeLabels) {
      auto* label = tab.findChild<QLabel*>(name);
      QVERIFY2(label, name);
      QCOMPARE(label->frameShape(), QFrame::Panel);
      QCOMPARE(label->frameShadow(), QFrame::Sunken);
      QCOMPARE(label->lineWidth(), 4);
    }
    // Only this grade label is checked for a middle line width.
    QCOMPARE(ui.lostToVrxGradeLabel->midLineWidth(), 1);
    // A custom policy makes a right click emit customContextMenuRequested instead of showing the
    // label's standard menu.
    QCOMPARE(ui.packetsSentLabel->contextMenuPolicy(), Qt::CustomContextMenu);
    QCOMPARE(ui.frame->frameShape(), QFrame::Panel);
    QCOMPARE(ui.frame->lineWidth(), 5);
    // No margins, so the plot sits right against the inside of the frame's 5-pixel border.
    QCOMPARE(ui.horizontalLayout->contentsMargins(), QMargins(0, 0, 0, 0));
    // The status line uses a styled panel, unlike the sunken panels of the value and grade labels.
    QCOMPARE(ui.statusLabel->frameShape(), QFrame::StyledPanel);
  }

  // retranslateUi puts the form's texts back and empties every value, grade
  // and status label, whatever they showed.
  void RetranslateResetsTheTexts() {
    QWidget tab;
    Ui_LoadTestWidget ui;
    ui.setupUi(&tab);
    // Every label gets changed, the fixed captions as well as the value and grade labels, so the
    // check below shows which texts retranslateUi writes back.
    for (QLabel* label : tab.findChildren<QLabel*>()) label->setText("stale");
    ui.loadTestButton->setText("Stop Load Test");
    ui.logCheckBox->setText("Log performance results to file /tmp/a.csv");
    ui.retranslateUi(&tab);
    // The same table as after setupUi: the captions come back, and the value, grade and status
    // labels are empty again.
    CVN_VERIFY_FORM(&tab, kForm, {"delayLossWidget"});
  }

  // The status line shows the load test's error texts, which can carry what
  // the gateway sent: never read as markup.
  void StatusLabelIsPlainText() {
    QWidget tab;
    Ui_LoadTestWidget ui;
    ui.setupUi(&tab);
    // With Qt::AutoText, a text that looks like markup, such as one starting with a tag, would be
    // shown as rich text; plain text shows every character as it is.
    QCOMPARE(ui.statusLabel->textFormat(), Qt::PlainText);
  }
};

// QTEST_MAIN makes the application object and runs the slots in the order they are declared; the
// moc include is needed because the Q_OBJECT class is declared in this .cc file.
QTEST_MAIN(LoadTestFormTest)
#include "LoadTestFormTest.moc"
