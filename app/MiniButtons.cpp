/*
 * Paints two buttons red or white on request and keeps no on/off flag of its own, so the caller
 * must report each change.
 */
#include "app/MiniButtons.h"

#include "ui_MiniButtons.h"

MiniButtons::MiniButtons(QWidget* parent) : QWidget(parent), ui(new Ui::MiniButtons)
{
    ui->setupUi(this);
    setFixedSize(156, 32);
    setLiveState(false);
    setRecState(false);
}

MiniButtons::~MiniButtons()
{
    // Frees only the struct of pointers; the buttons are child widgets, which QWidget's destructor
    // deletes.
    delete ui;
}

QString MiniButtons::buttonStyle(bool active)
{
    // A new sheet replaces the old one whole, so both repeat the border and radius.
    return active ? "background-color:#FC444B;color:white;border:1px solid lightgray;border-radius:5px;"
                  : "background-color:white;border:1px solid lightgray;border-radius:5px;";
}

void MiniButtons::setLiveState(bool active)
{
    ui->cmdLive->setStyleSheet(buttonStyle(active));
}

void MiniButtons::setRecState(bool active)
{
    ui->cmdRec->setStyleSheet(buttonStyle(active));
}

QPushButton* MiniButtons::cmdLive() const
{
    return ui->cmdLive;
}

QPushButton* MiniButtons::cmdRec() const
{
    return ui->cmdRec;
}
