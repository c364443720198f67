/*
 * Offers three audio bit rates, selecting the current one each time the dialog is shown and
 * storing the choice only on acceptance.
 */
#include "live/ProSettingsDlg.h"
#include "core/SettingsManager.h"

#include "ui_ProSettingsDlg.h"

ProSettingsDlg::ProSettingsDlg(QWidget* parent) : QDialog(parent), ui(new Ui::ProSettingsDlg)
{
    ui->setupUi(this);
    ui->audioBitrateCombo->addItems({"128", "256", "512"});
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &ProSettingsDlg::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &ProSettingsDlg::reject);
}

ProSettingsDlg::~ProSettingsDlg()
{
    delete ui;
}

void ProSettingsDlg::showEvent(QShowEvent* event)
{
    const int index = ui->audioBitrateCombo->findText(getLiveAudioBitrate());
    // findText gives -1 for a rate outside the list; the combo box then keeps the selection it
    // has.
    if (index >= 0)
        ui->audioBitrateCombo->setCurrentIndex(index);
    QDialog::showEvent(event);
}

void ProSettingsDlg::accept()
{
    SettingsManager("ProSettings").setValue("AudioBitrate", ui->audioBitrateCombo->currentText());
    QDialog::accept();
}
