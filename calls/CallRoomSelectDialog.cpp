/*
 * Builds one button per room and stores the room's code in the button's "CODE" property, which the
 * shared click slot reads back before it accepts the dialog.
 */
#include "calls/CallRoomSelectDialog.h"
#include "ui_CallRoomSelectDialog.h"

#include <QPushButton>

CallRoomSelectDialog::CallRoomSelectDialog(QWidget* parent) : QDialog(parent), ui(new Ui::CallRoomSelectDialog)
{
    ui->setupUi(this);
    setStyleSheet("color:black;");
    for (const char* code : {"A", "B", "C"}) {
        auto* b = new QPushButton(QString("Room") + code, this);
        b->setProperty("CODE", QString(code));
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        b->setMinimumHeight(70);
        ui->verticalLayout->addWidget(b);
        connect(b, &QPushButton::clicked, this, &CallRoomSelectDialog::onRoomSelected);
        buttons.append(b);
    }
}

CallRoomSelectDialog::~CallRoomSelectDialog()
{
    delete ui;
}

void CallRoomSelectDialog::onRoomSelected()
{
    // sender() is null when the slot is called directly; the previous code then stays.
    if (QObject* button = sender())
        m_code = button->property("CODE").toString();
    done(QDialog::Accepted);
}
