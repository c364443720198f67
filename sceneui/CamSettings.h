#pragma once
#include <QDialog>

namespace Ui {
class CamSettings;
}
class VideoSource;

// Picks the capture format of the camera in one slot, or the display mode of
// a capture card's input. Apply keeps the dialog open, so formats can be
// tried in turn.
class CamSettings : public QDialog
{
    Q_OBJECT
public:
    CamSettings(VideoSource* source, QWidget* parent = nullptr);
    ~CamSettings() override;

    // Whether `source` has capture formats or modes to offer: a camera with
    // its grabber, or a capture card input.
    static bool canOpen(VideoSource* source);

    Ui::CamSettings* form() const { return ui; }

    void fillModes();

public slots:
    void on_pbApply_clicked();
    void on_pbClose_clicked();
    void onSelect();

private:
    VideoSource* source;
    Ui::CamSettings* ui;
};
