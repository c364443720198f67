#pragma once
#include <QList>
#include <QTimer>
#include <QWidget>

namespace Ui {
class AudioPanel;
}
class CVolumeWidget;
class IAudioSource;
class QJsonArray;

// The row of volume strips in the main panel, one per audio source the
// engine mixes, in the order the engine announced them (the remote control
// addresses them by that index).
class CAudioPanel : public QWidget
{
    Q_OBJECT
public:
    explicit CAudioPanel(QWidget* parent = nullptr);
    ~CAudioPanel() override;

    const QList<CVolumeWidget*>& strips() const { return volumes; }

    // One boolean per strip: true when its source is not muted.
    void get_audios_info(QJsonArray* out);
    // What a click on that strip's mute button does; other indexes are ignored.
    void turnAudioByIndex(int index);

public slots:
    void onNewAudio(IAudioSource* src);
    void onDelAudio(IAudioSource* src);
    void updateLevels();
    void onDeleteAudio();

private:
    Ui::AudioPanel* ui;
    QTimer* levelTimer;
    QList<CVolumeWidget*> volumes;
};
