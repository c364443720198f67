#pragma once
#include <QDialog>

namespace Ui {
class ProSettingsDlg;
}

// The live stream's audio bit rate ("AudioBitrate" of "ProSettings").
class ProSettingsDlg : public QDialog
{
    Q_OBJECT
public:
    explicit ProSettingsDlg(QWidget* parent = nullptr);
    ~ProSettingsDlg() override;

public slots:
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    Ui::ProSettingsDlg* ui;
};
