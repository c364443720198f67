#pragma once
#include <QDialog>

namespace Ui {
class CSettingsDlg;
}

// The general switches of "Settings": auto save/restore, square canvas,
// drawing every scene preview. Written only by Apply.
class CSettingsDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CSettingsDlg(QWidget* parent = nullptr);
    ~CSettingsDlg() override;

public slots:
    void onPbApplyClicked();

private:
    Ui::CSettingsDlg* ui;
};
