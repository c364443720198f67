#pragma once
#include "core/MOSource.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

class IAudioSource;
class QShortcut;
namespace Ui {
class MOWidget;
}

// One of the six media-overlay slots: loads a movie, sound, still or GIF
// into an overlay source of the engine, starts and stops it, sets its loop
// and blend code, and remembers file and blend mode in the settings.
class MOWidget : public QWidget
{
    Q_OBJECT
public:
    // The volume strip of a file with sound, supplied by the audio panel's
    // side; without it the slot shows none and the sound plays at full volume.
    struct VolumeStrip
    {
        std::function<QWidget*(IAudioSource* source)> make;
        std::function<void(QWidget* strip)> refreshLevel;
    };
    static void setVolumeStrip(const VolumeStrip& strip);

    explicit MOWidget(QString name, QWidget* parent = nullptr);
    ~MOWidget() override;

    void setShortcut(QWidget* window);
    void updateAudioLevels();

    MOSource* overlay() const { return overlaySource; }
    QWidget* volumeStrip() const { return volumeWidget; }
    QString slotName() const { return name; }

    static const QStringList movieExtensions;
    static const QStringList pictureExtensions;
    // "VIDEO", "IMAGE", or empty for a file of neither kind (by its suffix).
    static QString typeForFile(const QString& path);
    // The file name as the slot shows it.
    static QString shownName(const QString& fileName);
    static QString fileFilter();

public slots:
    void on_cmdFile_clicked();
    void on_cmdPlay_clicked(bool checked);
    void on_cmdDel_clicked();
    void on_chkLoop_clicked(bool checked);
    void on_cmbBlend_currentIndexChanged(int index);

private:
    void init();
    void selectMediaFile();
    bool insertFileSource(QString type, QString file, bool restoring);
    void recalcButtons();
    void setupControlsState();
    void delMO();

    QString name;
    QString group;
    QPointer<MOSource> overlaySource;
    QWidget* volumeWidget = nullptr;
    QShortcut* shortcut = nullptr;
    std::unique_ptr<Ui::MOWidget> ui;
};
