#pragma once
#include <QList>
#include <QTimer>
#include <QWidget>

namespace Ui {
class VolumeWidget;
}
class IAudioSource;
class QAction;
class QMenu;

// The narrow strip that controls one audio source: volume slider, level
// meter, mute and headphone-preview buttons, and a right-click menu with the
// source's audio delay. GUI thread only; the level is read from the source.
class CVolumeWidget : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kDelayStepMs = 1500;

    CVolumeWidget(IAudioSource* source, QWidget* parent);
    ~CVolumeWidget() override;

    IAudioSource* source() const { return src; }
    Ui::VolumeWidget* form() const { return ui; }
    QMenu* contextMenu() const { return menu; }
    QList<QAction*> delayActions() const { return delays; }
    // The delay the source was last told to apply, in ms.
    int delayInForce() const { return inForceMs; }

    // The cover's height over the level bar of `barHeight` px for a level in dB.
    static int coverHeight(float levelDb, int barHeight);

    void refreshLevel();
    void init();

signals:
    void deleteAudio();

public slots:
    void onPbMuteClicked();
    void onPbPreviewClicked();
    void onSliderValueChanged(int value);
    void onAddDelay();
    void onDelete();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rePosition();
    void buildMenu();
    void chooseDelay(int ms);
    void applyDelay();
    void showDelay();

    Ui::VolumeWidget* ui;
    IAudioSource* src;
    double volume = 1.0;
    QMenu* menu;
    QList<QAction*> delays;
    // A delay change is an undo, then the new value once the undo has run.
    // One step at a time: a choice made meanwhile only replaces the wanted
    // value, and a step the source refused is tried again.
    bool delayChosen = false;
    int wantedMs = 0;
    int inForceMs = 0;
    QTimer delayTimer;
};
