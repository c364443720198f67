/*
 * Shows the engine's log lines in a text box, filled once while the dialog is built.
 */
#include "app/LogsDlg.h"
#include "core/IManager.h"

#include "ui_LogsDlg.h"

LogsDlg::LogsDlg(QWidget* parent) : QDialog(parent), ui(new Ui::LogsDlg)
{
    ui->setupUi(this);
    printLogs();
}

LogsDlg::~LogsDlg()
{
    delete ui;
}

// Lines are appended, so a second call repeats what is already there.
void LogsDlg::printLogs()
{
    // Without an engine the window opens empty.
    if (!global_manager)
        return;
    const QList<QString> lines = global_manager->getLogs();
    for (const QString& line : lines) {
        ui->plainTextEdit->appendPlainText(line);
        ui->plainTextEdit->appendPlainText("---");
    }
}

QString LogsDlg::text() const
{
    return ui->plainTextEdit->toPlainText();
}

void LogsDlg::on_pushButton_clicked()
{
    close();
}
