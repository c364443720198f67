/*
 * Makes one button per capture device and closes with the entry of the button pressed. The list
 * comes from the replaceable listDevices function, which is called again on a refresh. A caller
 * reads selectedDevice() after the dialog was accepted.
 */
#include "sceneui/CaptureSelectDialog.h"
#include "sources/CaptureDevices.h"
#include "sources/SourceNames.h"

#include "ui_CaptureSelectDialog.h"

#include <QPushButton>

std::function<QStringList(CaptureDeviceType)> CaptureSelectDialog::listDevices = [](CaptureDeviceType t) {
    return t == CaptureVideoDevices ? getVideoCaptureDevicesMac() : getAudioCaptureDevicesMac();
};

CaptureSelectDialog::CaptureSelectDialog(CaptureDeviceType type, QWidget* parent)
    : QDialog(parent), ui(new Ui::CaptureSelectDialog), type(type)
{
    ui->setupUi(this);
    ui->btnRefresh->hide();
    fillDevices(type);
    setWindowTitle(type == CaptureVideoDevices ? tr("Select video capture device") : tr("Select audio capture device"));
}

CaptureSelectDialog::~CaptureSelectDialog()
{
    delete ui;
}

void CaptureSelectDialog::fillDevices(CaptureDeviceType t)
{
    QStringList devices = listDevices(t);
    if (t != CaptureVideoDevices)
        devices += getDualAudioCaptureDevices();
    setStyleSheet("color:black;");
    for (const QString& entry : devices) {
        auto* b = new QPushButton(friendlyDeviceName(entry), this);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        b->setCursor(Qt::PointingHandCursor);
        b->setMinimumHeight(70);
        // The label is only the friendly name; the property carries the full entry, which onSelect
        // reads back from the sender.
        b->setProperty("DEVICE", entry);
        connect(b, &QPushButton::clicked, this, &CaptureSelectDialog::onSelect);
        ui->verticalLayout->addWidget(b);
    }
}

void CaptureSelectDialog::onSelect()
{
    if (QObject* b = sender())
        selected = b->property("DEVICE").toString();
    done(QDialog::Accepted);
}

void CaptureSelectDialog::on_btnRefresh_clicked()
{
    // takeAt hands over the layout item, but its button is still a child of the dialog. Both are
    // deleted, or the old buttons would remain beside the new ones. A spacer has no widget, and
    // deleting null does nothing.
    while (QLayoutItem* item = ui->verticalLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    fillDevices(type);
}

void CaptureSelectDialog::on_btnCancel_clicked()
{
    done(QDialog::Rejected);
}
