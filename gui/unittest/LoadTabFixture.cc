#include "LoadTabFixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "gui/LoadTestWidget.h"

bool WaitUntilIdle(QPushButton* loadButton, int ms) {
  return QTest::qWaitFor(
      [loadButton] {
        // The window may disable the whole tab once no test runs.
        return loadButton->isEnabledTo(loadButton->parentWidget()) &&
               loadButton->text() == QLatin1String("Start Load Test");
      },
      ms);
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
