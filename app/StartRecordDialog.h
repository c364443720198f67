#pragma once
#include <QDateTime>
#include <QDialog>

namespace Ui {
class StartRecordDialog;
}

// Bit rates and folder of a recording; OK stores them and starts it.
class StartRecordDialog : public QDialog
{
    Q_OBJECT
public:
    explicit StartRecordDialog(QWidget* parent = nullptr);
    ~StartRecordDialog() override;

    QString currentFolder() const { return folder; }
    void setFolder(const QString& path);
    // The movie's file URL for a recording started at `when`.
    static QString recordUrl(const QString& folder, const QDateTime& when);

public slots:
    void accepted();
    void saveValues();
    void on_lblOpenFolder_linkActivated(const QString& link);
    void on_cmdChangeFolder_clicked();

private:
    void fillLabels();
    void loadValues();
    void redrawPathLabel();

    Ui::StartRecordDialog* ui;
    QString folder;
};
