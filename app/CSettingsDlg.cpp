/*
 * Loads three switches from the stored settings into check boxes and writes them back on Apply,
 * which then closes the dialog as accepted.
 */
#include "app/CSettingsDlg.h"
#include "core/SettingsManager.h"

#include "ui_CSettingsDlg.h"

CSettingsDlg::CSettingsDlg(QWidget* parent) : QDialog(parent), ui(new Ui::CSettingsDlg)
{
    ui->setupUi(this);
    connect(ui->pbApply, &QPushButton::clicked, this, &CSettingsDlg::onPbApplyClicked);
    // Close rejects the dialog, so changed boxes are dropped without being stored.
    connect(ui->pbClose, &QPushButton::clicked, this, &CSettingsDlg::reject);
    ui->chkAutoSaveRestore->setChecked(getAutoSaveRestore());
    ui->ignOptCheckBox->setChecked(getIgnoreOptimizationFlag());
    ui->squareModeCheckBox->setChecked(getSQMode());
}

CSettingsDlg::~CSettingsDlg()
{
    delete ui;
}

void CSettingsDlg::onPbApplyClicked()
{
    // All three are stored together, changed or not.
    SettingsManager settings("Settings");
    settings.setValue("AutoSaveRestore", ui->chkAutoSaveRestore->isChecked());
    settings.setValue("IGNORE_OPTIMIZATION", ui->ignOptCheckBox->isChecked());
    settings.setValue("SQMode", ui->squareModeCheckBox->isChecked());
    accept();
}
