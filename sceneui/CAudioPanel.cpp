/*
 * Keeps one strip per announced audio source in a row, and a 100 ms timer has the strips refresh
 * their meters. onNewAudio and onDelAudio change the list and the layout together. The remote
 * control's indexes are positions in that list, so removing a source moves the later ones down by
 * one.
 */
#include "sceneui/CAudioPanel.h"
#include "core/IAudioSource.h"
#include "sceneui/CVolumeWidget.h"
#include "ui_CAudioPanel.h"

#include <QDebug>
#include <QJsonArray>

CAudioPanel::CAudioPanel(QWidget* parent) : QWidget(parent), ui(new Ui::AudioPanel), levelTimer(new QTimer(this))
{
    ui->setupUi(this);
    setObjectName("AudioPanel");
    setAttribute(Qt::WA_StyledBackground, true);
    levelTimer->setInterval(100);
    connect(levelTimer, &QTimer::timeout, this, &CAudioPanel::updateLevels);
    levelTimer->start();
}

CAudioPanel::~CAudioPanel()
{
    delete ui;
}

void CAudioPanel::onNewAudio(IAudioSource* src)
{
    qDebug() << "ON NEW AUDIO" << static_cast<void*>(src);
    auto* strip = new CVolumeWidget(src, this);
    strip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    ui->horizontalLayout->addWidget(strip);
    volumes.append(strip);
}

void CAudioPanel::onDelAudio(IAudioSource* src)
{
    for (int i = 0; i < volumes.size(); ++i) {
        CVolumeWidget* strip = volumes[i];
        if (strip->source() != src)
            continue;
        // Out of the list first, so the next timer tick no longer reads this source. deleteLater
        // frees the widget once control is back in the event loop.
        volumes.removeAt(i);
        strip->hide();
        ui->horizontalLayout->removeWidget(strip);
        strip->deleteLater();
        return;
    }
}

void CAudioPanel::updateLevels()
{
    for (CVolumeWidget* strip : volumes)
        strip->refreshLevel();
}

void CAudioPanel::onDeleteAudio() {}

void CAudioPanel::get_audios_info(QJsonArray* out)
{
    for (CVolumeWidget* strip : volumes)
        out->append(!strip->source()->isMuted());
}

void CAudioPanel::turnAudioByIndex(int index)
{
    // Goes through the button's own handler, so icon and state change with the source.
    if (index >= 0 && index < volumes.size())
        volumes[index]->onPbMuteClicked();
}
