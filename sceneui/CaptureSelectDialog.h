#pragma once
#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>

namespace Ui {
class CaptureSelectDialog;
}

// Any value other than 0 means the microphones (a fixed type keeps such values defined).
enum CaptureDeviceType : int { CaptureVideoDevices = 0, CaptureAudioDevices = 1 };

// Lists the cameras or the microphones as one large button each and returns
// the whole device entry of the one the operator presses.
class CaptureSelectDialog : public QDialog
{
    Q_OBJECT
public:
    CaptureSelectDialog(CaptureDeviceType type, QWidget* parent = nullptr);
    ~CaptureSelectDialog() override;

    QString selectedDevice() const { return selected; }
    Ui::CaptureSelectDialog* form() const { return ui; }
    void fillDevices(CaptureDeviceType type);

    static QStringList getDualAudioCaptureDevices() { return QStringList(); }
    // The device lists it shows (tests give their own).
    static std::function<QStringList(CaptureDeviceType)> listDevices;

public slots:
    void onSelect();
    void on_btnRefresh_clicked();
    void on_btnCancel_clicked();

private:
    Ui::CaptureSelectDialog* ui;
    CaptureDeviceType type;
    QString selected;
};
