#include "LoadTabFixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

LoadTabFixture::LoadTabFixture()
    : tab(new LoadTestWidget),
      button(tab->findChild<QPushButton*>("loadTestButton")),
      logBox(tab->findChild<QCheckBox*>("logCheckBox")),
      status(tab->findChild<QLabel*>("statusLabel")),
      g711(tab->findChild<QRadioButton*>("g711RadioButton")),
      g729(tab->findChild<QRadioButton*>("g729RadioButton")) {}

bool LoadTabFixture::Complete() const {
  return button != nullptr && logBox != nullptr && status != nullptr && g711 != nullptr &&
         g729 != nullptr;
}
