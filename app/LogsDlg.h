#pragma once
#include <QDialog>
#include <QList>
#include <QString>

namespace Ui {
class LogsDlg;
}

// The engine's log as it was when the window opened, each line followed by
// a "---" line.
class LogsDlg : public QDialog
{
    Q_OBJECT
public:
    explicit LogsDlg(QWidget* parent = nullptr);
    ~LogsDlg() override;

    void printLogs();
    QString text() const;

private slots:
    void on_pushButton_clicked();

private:
    Ui::LogsDlg* ui;
};
