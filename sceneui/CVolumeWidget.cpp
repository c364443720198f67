/*
 * Turns a strip's slider, buttons and menu into calls on its audio source, and draws the meter by
 * sizing a cover over the level bar. Each button holds its on/off state in the dynamic property
 * "state", which its click handler reads to choose the next state. A delay choice runs through
 * chooseDelay into applyDelay, which the single-shot timer calls again until the wanted value is
 * in force.
 */
#include "sceneui/CVolumeWidget.h"
#include "core/IAudioSource.h"
#include "sceneui/SceneUiShell.h"
#include "ui_CVolumeWidget.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDebug>
#include <QMenu>
#include <QMessageBox>
#include <algorithm>

CVolumeWidget::CVolumeWidget(IAudioSource* source, QWidget* parent)
    : QWidget(parent), ui(new Ui::VolumeWidget), src(source), menu(new QMenu(this))
{
    ui->setupUi(this);
    setObjectName("Volume");

    ui->slider->setTickInterval(1);
    ui->slider->setMaximum(100);
    connect(ui->slider, &QSlider::valueChanged, this, &CVolumeWidget::onSliderValueChanged);
    // The slider starts at 0, so this reaches the source: a new strip sets 1.0.
    ui->slider->setValue(int(volume * 10));

    setAttribute(Qt::WA_StyledBackground, true);
    setToolTip(src->getTitle());

    ui->cmdMute->setStyleSheet("QPushButton {border:none;}");
    ui->cmdMute->setIconSize(QSize(20, 20));
    ui->cmdMute->setIcon(QIcon(":audio_on"));
    ui->cmdMute->setMaximumSize(20, 20);
    ui->cmdMute->setCursor(Qt::PointingHandCursor);
    ui->cmdMute->setToolTip(tr("Mute/Unmute"));
    ui->cmdMute->setProperty("state", "on");
    connect(ui->cmdMute, &QPushButton::clicked, this, &CVolumeWidget::onPbMuteClicked);

    ui->cmdPreview->setStyleSheet("QPushButton {border:none;}");
    ui->cmdPreview->setIconSize(QSize(15, 15));
    ui->cmdPreview->setMaximumSize(15, 15);
    ui->cmdPreview->setCursor(Qt::PointingHandCursor);
    ui->cmdPreview->setToolTip(tr("Preview On/Off"));
    if (src->getAudioPreviewMode()) {
        ui->cmdPreview->setIcon(QIcon(":headset-on"));
        ui->cmdPreview->setProperty("state", "on");
    } else {
        ui->cmdPreview->setProperty("state", "off");
        ui->cmdPreview->setIcon(QIcon(":headset-off"));
    }
    connect(ui->cmdPreview, &QPushButton::clicked, this, &CVolumeWidget::onPbPreviewClicked);

    ui->slider->setTickInterval(10);
    ui->slider->setTickPosition(QSlider::TicksBelow);

    delayTimer.setSingleShot(true);
    delayTimer.setInterval(kDelayStepMs);
    connect(&delayTimer, &QTimer::timeout, this, &CVolumeWidget::applyDelay);

    buildMenu();
}

CVolumeWidget::~CVolumeWidget()
{
    delete ui;
}

void CVolumeWidget::init()
{
    ui->slider->setTickInterval(1);
    ui->slider->setMaximum(100);
    // The constructor has already made this connection; UniqueConnection keeps a call to init()
    // from sending each slider change to the source twice.
    connect(ui->slider, &QSlider::valueChanged, this, &CVolumeWidget::onSliderValueChanged, Qt::UniqueConnection);
    ui->slider->setValue(int(volume * 10));
}

void CVolumeWidget::buildMenu()
{
    menu->addActions(actions());
    QMenu* delayMenu = menu->addMenu(tr("Set delay"));
    // The menu offers 0 and then 80 to 960 in steps of 40, 24 entries in all. The number travels
    // in the action's data, so the label can change freely.
    QList<int> values = {0};
    for (int ms = 80; ms <= 960; ms += 40)
        values.append(ms);
    for (int ms : values) {
        QAction* action = delayMenu->addAction(QString("%1 ms").arg(ms));
        action->setCheckable(true);
        action->setData(ms);
        connect(action, &QAction::triggered, this, &CVolumeWidget::onAddDelay);
        delays.append(action);
    }
}

// Gives the covered share of the bar, linear in dB. For -54 dB and a 200 px bar, -54 * 100 / 108
// is -50, times -0.01 is 0.5, so 100 px are covered. At +6 dB the share is negative and the result
// is cut to 0.
int CVolumeWidget::coverHeight(float levelDb, int barHeight)
{
    // Below -108 dB (and the mixer's silence value) the bar is covered whole.
    const double fraction = levelDb >= -108.0f ? double(float(levelDb * 100.0 / 108.0)) * -0.01 : 1.0;
    // Above 0 dB the whole bar shows.
    return std::max(0, int(barHeight * fraction));
}

void CVolumeWidget::refreshLevel()
{
    // The 35 px are the same margin that rePosition takes off the slider and the level bar, so the
    // cover is measured against the bar's real height.
    ui->silenceLevel->setFixedHeight(coverHeight(src->getLevel(), height() - 35));
}

void CVolumeWidget::onPbMuteClicked()
{
    if (ui->cmdMute->property("state").toString() != "on") {
        src->unmute();
        ui->cmdMute->setIcon(QIcon(":audio_on"));
        ui->cmdMute->setProperty("state", "on");
    } else {
        src->mute();
        ui->cmdMute->setIcon(QIcon(":audio_off"));
        ui->cmdMute->setProperty("state", "off");
    }
}

void CVolumeWidget::onPbPreviewClicked()
{
    bool preview = false;
    if (ui->cmdPreview->property("state").toString() != "on") {
        ui->cmdPreview->setIcon(QIcon(":headset-on"));
        ui->cmdPreview->setProperty("state", "on");
        preview = true;
    } else {
        ui->cmdPreview->setIcon(QIcon(":headset-off"));
        ui->cmdPreview->setProperty("state", "off");
    }
    src->setAudioPreviewMode(preview);
}

void CVolumeWidget::onSliderValueChanged(int value)
{
    // Ten slider steps make a factor of 1.0: position 10 sends 1.0, position 25 sends 2.5 and the
    // maximum of 100 sends 10.0.
    volume = value / 10.0;
    qDebug() << "Volume: " << volume;
    src->setVolume(volume);
}

void CVolumeWidget::onAddDelay()
{
    // sender() is null when the slot is called directly and not by a signal; nothing is chosen
    // then.
    if (auto* action = qobject_cast<QAction*>(sender()))
        chooseDelay(action->data().toInt());
}

void CVolumeWidget::chooseDelay(int ms)
{
    if (!delayChosen)
        qDebug() << "Set delay" << ms;
    delayChosen = true;
    wantedMs = ms;
    applyDelay();
}

// Moves the source one step towards wantedMs. From 200 to 400, the first call sends 0 and starts
// the timer; 1500 ms later the second call sends 400. If 0 is chosen during the wait, the timeout
// finds both values equal and sends nothing. A single-shot timer is already inactive when it
// fires, so the check below lets that call through.
void CVolumeWidget::applyDelay()
{
    // A step is under way: it takes the newest choice when it ends.
    if (!delayTimer.isActive() && wantedMs != inForceMs) {
        if (inForceMs != 0) {
            // Undo first; the new value follows once the mix has applied it.
            if (src->addAudioDelay(0))
                inForceMs = 0;
            // No further step is needed when the undo was accepted and 0 was the goal. Otherwise
            // the timer either repeats a refused undo or brings the new value.
            if (inForceMs != 0 || wantedMs != 0)
                delayTimer.start();
        } else if (src->addAudioDelay(wantedMs)) {
            inForceMs = wantedMs;
        } else {
            delayTimer.start();
        }
    }
    showDelay();
}

void CVolumeWidget::showDelay()
{
    // A click toggles the clicked entry by itself, so all ticks are set again from the delay in
    // force. While a new value waits for its undo, the tick stands on 0 ms. Before the first
    // choice no entry is ticked.
    for (QAction* action : delays)
        action->setChecked(delayChosen && action->data().toInt() == inForceMs);
}

void CVolumeWidget::onDelete()
{
    QMessageBox box(QMessageBox::Question, tr("Delete audio"), tr("Are you sure?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    if (SceneUiShell::runDialog(&box) == QMessageBox::Yes)
        emit deleteAudio();
}

void CVolumeWidget::contextMenuEvent(QContextMenuEvent* event)
{
    menu->exec(event->globalPos());
}

void CVolumeWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    rePosition();
}

void CVolumeWidget::rePosition()
{
    const int h = height();
    ui->cmdPreview->setGeometry(0, 0, 15, 15);
    ui->slider->setGeometry(0, 15, 20, h - 35);
    ui->audioLevel->setGeometry(5, 15, 5, h - 35);
    // The cover keeps the height refreshLevel last gave it; the next level reading fits it to the
    // resized bar.
    ui->silenceLevel->setGeometry(5, 15, 5, ui->silenceLevel->height());
    ui->cmdMute->setGeometry(0, h - 15, 20, 20);
}
