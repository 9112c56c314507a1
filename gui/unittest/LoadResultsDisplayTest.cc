// The load tab's results display, from statistics seeded the way the load
// stream feeds them: which label shows which figure in which format and
// grade, the plot sample, the histogram bars, and the bucket width.

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QtTest>

#include "WidgetProbe.h"
#include "gui/DelayPlotWidget.h"
#include "gui/HistogramBucketWidget.h"
#include "gui/LoadTestWidget.h"
#include "nettest/LoadStatistics.h"
#include "nettest/unittest/LoadStreamSim.h"

namespace {

// Every label a summary fills.
const char* const kResultLabels[] = {
    "packetsSentLabel",         "packetsReceivedLabel",       "lostToVrxLabel",
    "lostFromVrxLabel",         "percentLostToVrxLabel",      "percentLostFromVrxLabel",
    "lostToVrxGradeLabel",      "lostFromVrxGradeLabel",      "minDelay1sLabel",
    "minDelay20sLabel",         "averageDelay1sLabel",        "averageDelay20sLabel",
    "maxDelay1sLabel",          "maxDelay20sLabel",           "delayGrade1sLabel",
    "delayGrade20sLabel",       "loss1sLabel",                "loss20sLabel",
    "percentageLoss1sLabel",    "percentageLoss20sLabel",     "gradeLoss1sLabel",
    "gradeLoss20sLabel",        "standardDeviation1sLabel",   "standardDeviation20sLabel",
    "normalizedDeviation1sLabel", "normalizedDeviation20sLabel", "gradeDeviation1sLabel",
    "gradeDeviation20sLabel"};

// 1105 packets. Up to 999 every packet comes back after 10 ms each way.
// From 1000 on the path is worse: 40 ms (even) and 44 ms (odd) each way,
// every packet ending in 5 is lost towards the gateway, and the echoes of
// 1012, 1037, 1062 and 1087 are lost on the way back. The last five are
// still on their way.
//
// The 1-second window covers 1005..1054 (the newest second is left out):
// 7 of 50 lost, 43 answered (24 at 40 ms, 19 at 44 ms), average 41,
// deviation sqrt((24 * 1 + 19 * 9) / 43). The 20-second window covers
// 55..1054: 945 at 10 ms, the same 48 slow ones, 7 lost of 1000.
void SeedWorseningPath(LoadStatistics& stats) {
  LoadStreamSim sim(stats);
  sim.Run(
      0, 1105,
      [](int s) {
        if (s >= 1100) return LoadStreamSim::kInFlight;
        if (s >= 1000 && s % 10 == 5) return LoadStreamSim::kLostTo;
        if (s >= 1000 && s % 25 == 12) return LoadStreamSim::kLostFrom;
        return LoadStreamSim::kDelivered;
      },
      [](int s) { return s < 1000 ? 10 : (s % 2 == 0 ? 40 : 44); });
  sim.Summary();
}

QString TextOf(QWidget* tab, const char* label) {
  auto* widget = tab->findChild<QLabel*>(label);
  return widget != nullptr ? widget->text() : QStringLiteral("<no label %1>").arg(label);
}

}  // namespace

class LoadResultsDisplayTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    tab.reset(new LoadTestWidget);
    stats = LoadStatistics::Instance();
    stats->Reset();
    stats->SetBucketWidth(1);
  }
  void cleanup() { tab.reset(); }

  void NothingIsShownBeforeTheFirstSummary() {
    QVERIFY(stats != nullptr);
    for (const char* label : kResultLabels) QCOMPARE(TextOf(tab.get(), label), QString());
    QCOMPARE(TextOf(tab.get(), "lessThanBucketLabel"), QString("< 1 ms"));
    QCOMPARE(TextOf(tab.get(), "greaterThanBucketLabel"), QString("> 9 ms"));
  }

  void TheStripHoldsTenFramedBarsInBucketOrder() {
    auto* strip = tab->findChild<QHBoxLayout*>("bucketLayout");
    QVERIFY(strip != nullptr);
    QCOMPARE(strip->count(), 10);
    for (int i = 0; i < strip->count(); ++i) {
      auto* frame = qobject_cast<QFrame*>(strip->itemAt(i)->widget());
      QVERIFY(frame != nullptr);
      QCOMPARE(frame->frameShape(), QFrame::Panel);
      QCOMPARE(frame->frameShadow(), QFrame::Sunken);
      QCOMPARE(frame->parentWidget()->objectName(), QString("groupBox_5"));
      QCOMPARE(frame->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
      QCOMPARE(frame->findChildren<HistogramBucketWidget*>().size(), 1);
    }
  }

  void SummaryFillsEveryLabel_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text");
    // Packets: judged up to 1054, a second before the newest: 5 lost
    // towards the gateway of those 1055, 2 lost back of the 1050 that
    // reached it; 1086 received; the other 12 are still in flight.
    QTest::newRow("sent") << "packetsSentLabel" << "1105";
    QTest::newRow("in flight") << "packetsReceivedLabel" << "12";
    QTest::newRow("lost to") << "lostToVrxLabel" << "5";
    QTest::newRow("lost from") << "lostFromVrxLabel" << "2";
    QTest::newRow("lost to %") << "percentLostToVrxLabel" << "0.474";
    QTest::newRow("lost from %") << "percentLostFromVrxLabel" << "0.190";
    QTest::newRow("lost to grade") << "lostToVrxGradeLabel" << "GOOD";
    QTest::newRow("lost from grade") << "lostFromVrxGradeLabel" << "GREAT";
    // Delay: the slow last second against the mostly quick 20 seconds.
    QTest::newRow("min 1s") << "minDelay1sLabel" << "40";
    QTest::newRow("min 20s") << "minDelay20sLabel" << "10";
    QTest::newRow("avg 1s") << "averageDelay1sLabel" << "41";
    QTest::newRow("avg 20s") << "averageDelay20sLabel" << "11";
    QTest::newRow("max 1s") << "maxDelay1sLabel" << "44";
    QTest::newRow("max 20s") << "maxDelay20sLabel" << "44";
    QTest::newRow("delay grade 1s") << "delayGrade1sLabel" << "GOOD";
    QTest::newRow("delay grade 20s") << "delayGrade20sLabel" << "GREAT";
    // Loss: 7 of 50 and 7 of 1000, in the general format.
    QTest::newRow("loss 1s") << "loss1sLabel" << "7";
    QTest::newRow("loss 20s") << "loss20sLabel" << "7";
    QTest::newRow("loss % 1s") << "percentageLoss1sLabel" << "14";
    QTest::newRow("loss % 20s") << "percentageLoss20sLabel" << "0.7";
    QTest::newRow("loss grade 1s") << "gradeLoss1sLabel" << "BAD";
    QTest::newRow("loss grade 20s") << "gradeLoss20sLabel" << "GOOD";
    // Deviation: 2.130 / sqrt(41) and 6.845 / sqrt(11).
    QTest::newRow("std 1s") << "standardDeviation1sLabel" << "2.130";
    QTest::newRow("std 20s") << "standardDeviation20sLabel" << "6.845";
    QTest::newRow("normalized 1s") << "normalizedDeviation1sLabel" << "0.333";
    QTest::newRow("normalized 20s") << "normalizedDeviation20sLabel" << "2.064";
    QTest::newRow("deviation grade 1s") << "gradeDeviation1sLabel" << "GREAT";
    QTest::newRow("deviation grade 20s") << "gradeDeviation20sLabel" << "GOOD";
  }
  void SummaryFillsEveryLabel() {
    QFETCH(QString, label);
    QFETCH(QString, text);
    SeedWorseningPath(*stats);
    tab->SetLoadResults();
    QCOMPARE(TextOf(tab.get(), qPrintable(label)), text);
  }

  // A repeated echo answers no packet again: nothing goes below zero.
  void RepeatedEchoesAreNoNewAnswers() {
    LoadStreamSim sim(*stats);
    sim.Run(0, 100, [](int) { return LoadStreamSim::kDelivered; });
    sim.Echo(99, 99, sim.SendTick(99) + 40);
    sim.Echo(99, 99, sim.SendTick(99) + 41);
    sim.FinalSummary();
    tab->SetLoadResults();
    QCOMPARE(TextOf(tab.get(), "packetsSentLabel"), QString("100"));
    QCOMPARE(TextOf(tab.get(), "packetsReceivedLabel"), QString("0"));
  }

  // Loss is graded on the packets judged, a packet whose echo is overdue
  // being judged lost, so a gateway that stops answering is graded on its
  // losses; delay and deviation rest on echoes. NO DATA stands only where
  // nothing backs a figure: no packet judged, or (back from the gateway)
  // none judged that reached it, or no echo in a window.
  void GradesRestOnWhatIsJudged_data() {
    QTest::addColumn<QString>("story");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text");
    // The summary at a run's start: no packet is a second old yet.
    const QString start = "first packet";
    QTest::newRow("start: lost to %") << start << "percentLostToVrxLabel" << "-";
    QTest::newRow("start: lost from %") << start << "percentLostFromVrxLabel" << "-";
    QTest::newRow("start: lost to grade") << start << "lostToVrxGradeLabel" << "NO DATA";
    QTest::newRow("start: lost from grade") << start << "lostFromVrxGradeLabel" << "NO DATA";
    QTest::newRow("start: loss grade 1s") << start << "gradeLoss1sLabel" << "NO DATA";
    QTest::newRow("start: loss grade 20s") << start << "gradeLoss20sLabel" << "NO DATA";
    QTest::newRow("start: delay grade 1s") << start << "delayGrade1sLabel" << "NO DATA";
    // Eight seconds of packets and never an echo: those five seconds old
    // (the longest wait for a first echo) are lost towards the gateway, the
    // rest in flight. None is known to have reached it.
    const QString silent = "silent from the start";
    QTest::newRow("silent: in flight") << silent << "packetsReceivedLabel" << "250";
    QTest::newRow("silent: lost to") << silent << "lostToVrxLabel" << "150";
    QTest::newRow("silent: lost to %") << silent << "percentLostToVrxLabel" << "100.000";
    QTest::newRow("silent: lost to grade") << silent << "lostToVrxGradeLabel" << "BAD";
    QTest::newRow("silent: lost from %") << silent << "percentLostFromVrxLabel" << "-";
    QTest::newRow("silent: lost from grade") << silent << "lostFromVrxGradeLabel" << "NO DATA";
    QTest::newRow("silent: min 1s") << silent << "minDelay1sLabel" << "-";
    QTest::newRow("silent: avg 20s") << silent << "averageDelay20sLabel" << "-";
    QTest::newRow("silent: max 1s") << silent << "maxDelay1sLabel" << "-";
    QTest::newRow("silent: delay grade 1s") << silent << "delayGrade1sLabel" << "NO DATA";
    QTest::newRow("silent: delay grade 20s") << silent << "delayGrade20sLabel" << "NO DATA";
    QTest::newRow("silent: loss 1s") << silent << "loss1sLabel" << "50";
    QTest::newRow("silent: loss % 20s") << silent << "percentageLoss20sLabel" << "100";
    QTest::newRow("silent: loss grade 1s") << silent << "gradeLoss1sLabel" << "BAD";
    QTest::newRow("silent: std 1s") << silent << "standardDeviation1sLabel" << "-";
    QTest::newRow("silent: normalized 20s") << silent << "normalizedDeviation20sLabel" << "-";
    QTest::newRow("silent: deviation grade 1s") << silent << "gradeDeviation1sLabel" << "NO DATA";
    QTest::newRow("silent: deviation grade 20s") << silent << "gradeDeviation20sLabel" << "NO DATA";
    QTest::newRow("silent: status") << silent << "statusLabel" << "No echo has come back from the VRX yet";
    // Six seconds of answers, then the gateway is gone for six seconds: the
    // packets sent more than a second ago since then are lost towards it,
    // and none was lost back from it.
    const QString gone = "gone for good";
    QTest::newRow("gone: lost to") << gone << "lostToVrxLabel" << "250";
    QTest::newRow("gone: lost to %") << gone << "percentLostToVrxLabel" << "45.455";
    QTest::newRow("gone: lost to grade") << gone << "lostToVrxGradeLabel" << "BAD";
    QTest::newRow("gone: lost from %") << gone << "percentLostFromVrxLabel" << "0.000";
    QTest::newRow("gone: lost from grade") << gone << "lostFromVrxGradeLabel" << "GREAT";
    QTest::newRow("gone: loss grade 1s") << gone << "gradeLoss1sLabel" << "BAD";
    QTest::newRow("gone: loss grade 20s") << gone << "gradeLoss20sLabel" << "BAD";
    // The last second judged holds no echo; the 20 seconds still do.
    QTest::newRow("gone: delay grade 1s") << gone << "delayGrade1sLabel" << "NO DATA";
    QTest::newRow("gone: deviation grade 1s") << gone << "gradeDeviation1sLabel" << "NO DATA";
    QTest::newRow("gone: delay grade 20s") << gone << "delayGrade20sLabel" << "GOOD";
    QTest::newRow("gone: status")
        << gone << "statusLabel" << "No echo came back from the VRX in the last 2 seconds";
  }
  void GradesRestOnWhatIsJudged() {
    QFETCH(QString, story);
    QFETCH(QString, label);
    QFETCH(QString, text);
    LoadStreamSim sim(*stats);
    if (story == "first packet") {
      sim.Send(0);
    } else if (story == "silent from the start") {
      sim.Run(0, 400, [](int) { return LoadStreamSim::kInFlight; });
    } else {
      sim.Run(0, 300, [](int) { return LoadStreamSim::kDelivered; });
      sim.Summary();
      sim.Run(300, 600, [](int) { return LoadStreamSim::kInFlight; });
    }
    sim.Summary();
    tab->SetLoadResults();
    QCOMPARE(TextOf(tab.get(), qPrintable(label)), text);
  }

  // The summary at the start of a run has nothing yet: every grade waits
  // for echoes and the plot gets no sample of 0 ms.
  void FirstSummaryOfARunGradesNothingAndDrawsNothing() {
    auto* plot = tab->findChild<DelayPlotWidget*>("delayLossWidget");
    plot->setFixedSize(460, 260);
    SeedWorseningPath(*stats);
    tab->SetLoadResults();
    const QImage before = Render(plot);
    for (int start = 0; start < 3; ++start) {
      stats->Reset();
      LoadStreamSim sim(*stats);
      sim.Send(0);
      sim.Summary();
      tab->SetLoadResults();
      for (const char* label : kResultLabels) {
        QVERIFY2(TextOf(tab.get(), label) != "GREAT", label);
      }
      QCOMPARE(Render(plot), before);
    }
  }

  // A gateway that stops answering mid-run: the note joins the status
  // line's error while it lasts, and goes when echoes are back; the error
  // stays all along.
  void GatewayFallingSilentAndComingBack() {
    const QString error = "Error - Could not open CSV file /x: No such file or directory";
    tab->ShowError(error);
    LoadStreamSim sim(*stats);
    sim.Run(0, 300, [](int) { return LoadStreamSim::kDelivered; });
    sim.Summary();
    tab->SetLoadResults();
    QCOMPARE(TextOf(tab.get(), "lostToVrxGradeLabel"), QString("GREAT"));
    QCOMPARE(TextOf(tab.get(), "statusLabel"), error);
    sim.Run(300, 400, [](int) { return LoadStreamSim::kInFlight; });
    sim.Summary();
    tab->SetLoadResults();
    // The packets of the silent second before the newest are lost: 50 of 350.
    QCOMPARE(TextOf(tab.get(), "lostToVrxLabel"), QString("50"));
    QCOMPARE(TextOf(tab.get(), "lostToVrxGradeLabel"), QString("BAD"));
    QCOMPARE(TextOf(tab.get(), "statusLabel"),
             error + " | No echo came back from the VRX in the last 2 seconds");
    sim.Run(400, 500, [](int) { return LoadStreamSim::kDelivered; });
    sim.Summary();
    tab->SetLoadResults();
    QCOMPARE(TextOf(tab.get(), "statusLabel"), error);
    QCOMPARE(tab->findChild<QLabel*>("statusLabel")->toolTip(), error);
  }

  // At bucket width 5 a millisecond is 3.8 rows up from row 210 of a
  // 460 x 260 plot, so min 40 lies on row 58, average 41 on 54 and max 44 on
  // 42; a sample step is 6.67 pixels, the newest sample at x 450.
  void EachSummaryAddsOneSampleOfThe1sWindow() {
    tab->SetBucketSize(5);
    SeedWorseningPath(*stats);
    auto* plot = tab->findChild<DelayPlotWidget*>("delayLossWidget");
    // The tab's layout sizes the plot when it renders; a fixed size holds.
    plot->setFixedSize(460, 260);
    tab->resize(1000, 800);
    const QColor red(255, 0, 0);
    // Row 58 left of the newest point: reached only when the last step runs
    // from one 40 ms sample to another.
    const QRect lastStep(444, 56, 3, 5);

    tab->SetLoadResults();
    QImage image = Render(plot);
    QVERIFY(HasColour(image, QRect(447, 56, 4, 5), red));
    QVERIFY(HasColour(image, QRect(447, 52, 4, 5), QColor(255, 255, 0)));
    QVERIFY(HasColour(image, QRect(447, 40, 4, 5), QColor(0, 255, 0)));
    // One sample: a single segment, rising steeply from the first sample (0).
    QVERIFY(!HasColour(image, lastStep, red));

    tab->SetLoadResults();
    image = Render(plot);
    QVERIFY(HasColour(image, lastStep, red));
    // ... and the step before it is the rise from 0: nothing further left.
    QVERIFY(!HasColour(image, QRect(420, 50, 15, 15), red));
  }

  void BarsFollowTheLongWindowsHistogram() {
    // Width 5: the 945 quick echoes (10 ms) fall into bucket 2, the 48 slow
    // ones (40 and 44 ms) into bucket 8.
    tab->findChild<QSpinBox*>("bucketSizeSpinBox")->setValue(5);
    SeedWorseningPath(*stats);
    tab->SetLoadResults();
    const QList<HistogramBucketWidget*> bars = tab->findChildren<HistogramBucketWidget*>();
    QCOMPARE(bars.size(), 10);
    const QColor blue(0, 0, 255);
    for (int i = 0; i < bars.size(); ++i) {
      HistogramBucketWidget* bar = bars[i];
      bar->setFixedSize(20, 100);
      const QImage image = Render(bar);
      const bool full = HasColour(image, QRect(5, 2, 10, 1), blue);
      // 48 / 4 = 12 rows from the bottom.
      const bool twelveRows =
          HasColour(image, QRect(5, 89, 10, 1), blue) && !HasColour(image, QRect(5, 86, 10, 1), blue);
      const bool empty = !HasColour(image, image.rect(), blue);
      if (i == 2) {
        QVERIFY2(full, "bucket 2");
      } else if (i == 8) {
        QVERIFY2(twelveRows, "bucket 8");
      } else {
        QVERIFY2(empty, qPrintable(QString("bucket %1").arg(i)));
      }
    }
  }

  void BucketSizeRelabelsTheStrip_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("lower");
    QTest::addColumn<QString>("upper");
    QTest::newRow("3") << 3 << "< 3 ms" << "> 27 ms";
    QTest::newRow("100") << 100 << "< 100 ms" << "> 900 ms";
    QTest::newRow("1") << 1 << "< 1 ms" << "> 9 ms";
  }
  void BucketSizeRelabelsTheStrip() {
    QFETCH(int, width);
    QFETCH(QString, lower);
    QFETCH(QString, upper);
    auto* spin = tab->findChild<QSpinBox*>("bucketSizeSpinBox");
    spin->setValue(width == 1 ? 2 : 1);  // so that setting the width is a change
    spin->setValue(width);
    QCOMPARE(TextOf(tab.get(), "lessThanBucketLabel"), lower);
    QCOMPARE(TextOf(tab.get(), "greaterThanBucketLabel"), upper);
    QCOMPARE(stats->GetBucketWidth(), width);
  }

 private:
  std::unique_ptr<LoadTestWidget> tab;
  LoadStatistics* stats = nullptr;
};

QTEST_MAIN(LoadResultsDisplayTest)
#include "LoadResultsDisplayTest.moc"
