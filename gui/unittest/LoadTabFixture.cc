#include "LoadTabFixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QTest>

#include "gui/DelayPlotWidget.h"
#include "gui/HistogramBucketWidget.h"
#include "gui/LoadTestWidget.h"

namespace {

// The height below which the plot or a bar no longer reads: the plot's
// axis texts take 60 pixels of it and leave its scale 50, five for each
// millisecond at the smallest bucket width; a bar shows a bucket of a tenth
// of the 20-second window's echoes 25 pixels high.
constexpr int kReadableHeight = 120;

}  // namespace

bool WaitUntilIdle(QPushButton* loadButton, int ms) {
  return QTest::qWaitFor(
      [loadButton] {
        // The window may disable the whole tab once no test runs.
        return loadButton->isEnabledTo(loadButton->parentWidget()) &&
               loadButton->text() == QLatin1String("Start Load Test");
      },
      ms);
}

QString LowCharts(QWidget* root) {
  QStringList low;
  const QList<DelayPlotWidget*> plots = root->findChildren<DelayPlotWidget*>();
  if (plots.isEmpty()) low << "no plot";
  for (DelayPlotWidget* plot : plots) {
    if (plot->height() < kReadableHeight) low << QString("the plot %1 high").arg(plot->height());
  }
  const QList<HistogramBucketWidget*> bars = root->findChildren<HistogramBucketWidget*>();
  if (bars.isEmpty()) low << "no bars";
  for (HistogramBucketWidget* bar : bars) {
    if (bar->height() < kReadableHeight) low << QString("a bar %1 high").arg(bar->height());
  }
  low.removeDuplicates();
  return low.join("; ");
}

LoadTabFixture::LoadTabFixture() = default;
LoadTabFixture::~LoadTabFixture() = default;

bool LoadTabFixture::MakeTab() {
  tab.reset();
  tab.reset(new LoadTestWidget);
  button = tab->findChild<QPushButton*>("loadTestButton");
  logBox = tab->findChild<QCheckBox*>("logCheckBox");
  status = tab->findChild<QLabel*>("statusLabel");
  g711 = tab->findChild<QRadioButton*>("g711RadioButton");
  g729 = tab->findChild<QRadioButton*>("g729RadioButton");
  return dir.isValid() && button && logBox && status && g711 && g729;
}
