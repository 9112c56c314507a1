#include "gui/LoadTestWidget.h"

#include "ui_LoadTestWidget.h"

LoadTestWidget::LoadTestWidget(QWidget* parent) : QWidget(parent), ui(new Ui_LoadTestWidget) {
  ui->setupUi(this);
}

LoadTestWidget::~LoadTestWidget() { delete ui; }
