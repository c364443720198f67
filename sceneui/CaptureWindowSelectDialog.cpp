/*
 * Lets the operator pick a window from a list, with a screenshot of the current row, and keeps the
 * options in the "ScreenCapture" settings. The constructor reads the settings and accepting writes
 * them, so a cancelled dialog leaves them as they were. Selecting a row sets the id and name the
 * caller reads and brings up the pointer options.
 */
#include "sceneui/CaptureWindowSelectDialog.h"
#include "core/SettingsManager.h"
#include "sources/DesktopWindows.h"
#include "sources/WindowSource.h"

#include "ui_CaptureWindowSelectDialog.h"

#include <QPixmap>

std::function<QImage(unsigned)> CaptureWindowSelectDialog::getScreenshot = [](unsigned window) {
    // The leading :: picks the free function; inside the class scope the plain name means this
    // member itself.
    return ::getScreenshot(window).toImage();
};

CaptureWindowSelectDialog::CaptureWindowSelectDialog(QWidget* parent)
    : QDialog(parent), ui(new Ui::CaptureWindowSelectDialog)
{
    ui->setupUi(this);
    setWindowTitle(tr("Select window for capture"));
    ui->labelNotes->hide();
    ui->chkCursor->hide();
    ui->chkSystem->hide();
    SettingsManager settings("ScreenCapture");
    ui->chkCursor->setChecked(settings.getBoolValue("CaptureCursor"));
    ui->chkSystem->setChecked(settings.getBoolValue("SystemCursor"));
    const bool showAll = settings.getBoolValue("ShowAllWindow");
    fillWindowList(ui->listWidget, showAll);
    ui->chkOnlyStandard->setChecked(!showAll);
}

CaptureWindowSelectDialog::~CaptureWindowSelectDialog()
{
    delete ui;
}

void CaptureWindowSelectDialog::fillWindowList(QListWidget* list, bool showAll)
{
    ::fillWindowList(list, showAll);
}

bool CaptureWindowSelectDialog::needCursor() const
{
    return ui->chkCursor->isChecked();
}

bool CaptureWindowSelectDialog::needSystemCursor() const
{
    return ui->chkSystem->isChecked();
}

void CaptureWindowSelectDialog::updateSystemBox()
{
    // The name is the row's text, so this test depends on the exact wording of the list entry. The
    // system pointer box is offered for the whole screen alone, and only while the pointer is
    // captured at all.
    ui->chkSystem->setVisible(name == "Screen" && ui->chkCursor->isChecked());
}

void CaptureWindowSelectDialog::on_listWidget_currentItemChanged(QListWidgetItem* current, QListWidgetItem*)
{
    if (!current) {
        ui->label->clear();
        return;
    }
    id = current->data(Qt::UserRole).toInt();
    name = current->text();
    // A negative id is reduced to its last three digits: the capture zone's -1000 becomes 0, which
    // asks for the whole screen.
    const QImage shot = getScreenshot(id >= 0 ? unsigned(id) : unsigned((-id) % 1000));
    ui->label->setPixmap(QPixmap::fromImage(shot.scaled(ui->label->size(), Qt::KeepAspectRatio, Qt::FastTransformation)));
    ui->labelSize->setText(QString("%1 x %2").arg(shot.width()).arg(shot.height()));
    ui->labelNotes->show();
    ui->chkCursor->show();
    updateSystemBox();
}

void CaptureWindowSelectDialog::on_chkCursor_stateChanged(int)
{
    updateSystemBox();
}

void CaptureWindowSelectDialog::on_chkOnlyStandard_clicked()
{
    ui->listWidget->clear();
    // The box says "only standard" while the list and the stored setting use "show all", hence the
    // negation here and on saving.
    fillWindowList(ui->listWidget, !ui->chkOnlyStandard->isChecked());
}

void CaptureWindowSelectDialog::on_buttonBox_accepted()
{
    SettingsManager settings("ScreenCapture");
    settings.setValue("CaptureCursor", ui->chkCursor->isChecked());
    settings.setValue("SystemCursor", ui->chkSystem->isChecked());
    settings.setValue("ShowAllWindow", !ui->chkOnlyStandard->isChecked());
    // Noted so that a restored capture of this number is checked to be
    // the same program's window.
    X11WindowInfo info;
    // Only a positive id is a window: 0 is the screen and -1000 the capture zone. Nothing is noted
    // when windowInfo returns false.
    if (id > 0 && X11Desktop().windowInfo(unsigned(id), &info))
        WindowSource::rememberWindow(info);
}
