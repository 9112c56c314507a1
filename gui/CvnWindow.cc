#include "gui/CvnWindow.h"

#include "ui_CvnWindow.h"

CvnWindow* g_pMainWindow = nullptr;

CvnWindow::CvnWindow(QWidget* parent) : QMainWindow(parent), ui(new Ui_CvnWindow) {
  g_pMainWindow = this;
  ui->setupUi(this);
}

CvnWindow::~CvnWindow() {
  // A widget that outlives the window must not reach it through the pointer.
  if (g_pMainWindow == this) g_pMainWindow = nullptr;
  delete ui;
}

void CvnWindow::ShowMediaAddress(const QString& text) {
  ui->mediaAddress->show();
  ui->mediaAddress->setText(text);
}
