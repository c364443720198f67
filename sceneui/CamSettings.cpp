/*
 * Lists the formats or modes a video source offers and applies the selected one. Filling and
 * applying both ask for a capture card first and a camera second, so a chosen text goes back to
 * the kind of source that listed it.
 */
#include "sceneui/CamSettings.h"
#include "core/IDisplayModes.h"
#include "sources/AVSource.h"
#include "ui_CamSettings.h"

#include <QDebug>

namespace {
IDisplayModes* cardModes(VideoSource* source)
{
    // The flag alone is not enough: the cast to the mode interface can still give null, and
    // callers then try the source as a camera.
    return source && source->isDeckLink ? dynamic_cast<IDisplayModes*>(source) : nullptr;
}

AVSource* camera(VideoSource* source)
{
    auto* av = dynamic_cast<AVSource*>(source);
    // dynamic_cast passes a null source through as null, so callers need no check of their own.
    return av && av->cameraGrabber() ? av : nullptr;
}
}

CamSettings::CamSettings(VideoSource* s, QWidget* parent) : QDialog(parent), source(s), ui(new Ui::CamSettings)
{
    ui->setupUi(this);
    fillModes();
}

CamSettings::~CamSettings()
{
    delete ui;
}

bool CamSettings::canOpen(VideoSource* source)
{
    return cardModes(source) || camera(source);
}

void CamSettings::fillModes()
{
    if (IDisplayModes* card = cardModes(source))
        ui->listWidget->addItems(card->getModeList());
    else if (AVSource* cam = camera(source))
        ui->listWidget->addItems(cam->getCameraFormats());
}

void CamSettings::on_pbApply_clicked()
{
    QListWidgetItem* item = ui->listWidget->currentItem();
    if (!item)
        return;
    const QString text = item->text();
    if (IDisplayModes* card = cardModes(source)) {
        const bool done = card->setMode(text);
        qDebug() << "SET MODE " << text << (done ? "true" : "false");
    } else if (AVSource* cam = camera(source)) {
        cam->setFormat(text);
    }
}

void CamSettings::on_pbClose_clicked()
{
    accept();
}

void CamSettings::onSelect() {}
