/*
 * Shows two numbers and sets the first one's colour anew on each update, so the red goes once it
 * exceeds 23.
 */
#include "output/Bigairstat.h"
#include "ui_Bigairstat.h"

namespace {
const char* const Red = "color:red";
}

Bigairstat::Bigairstat(QWidget* parent) : QDialog(parent), ui(new Ui::Bigairstat)
{
    ui->setupUi(this);
}

Bigairstat::~Bigairstat() = default;

void Bigairstat::updateStat(int a, int b)
{
    ui->lcdNumber->display(a);
    ui->lcdNumber_2->display(b);
    ui->lcdNumber->setStyleSheet(a <= 23 ? Red : "");
}
