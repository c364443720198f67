#pragma once
#include <QDialog>
#include <QImage>
#include <QString>
#include <functional>

namespace Ui {
class CaptureWindowSelectDialog;
}
class QListWidget;
class QListWidgetItem;

// Picks what a screen slot captures: the whole screen, the capture zone or
// one window, with a preview screenshot and the pointer options.
class CaptureWindowSelectDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CaptureWindowSelectDialog(QWidget* parent = nullptr);
    ~CaptureWindowSelectDialog() override;

    int selectedId() const { return id; }
    QString selectedName() const { return name; }
    bool needCursor() const;
    bool needSystemCursor() const;
    Ui::CaptureWindowSelectDialog* form() const { return ui; }

    // Fills the list: "Capture Zone" (-1000), "Screen" (0), then the windows
    // of at least 40 x 40 sorted by program.
    static void fillWindowList(QListWidget* list, bool showAll);
    // The picture of a window number, 0 for the whole screen (tests give their own).
    static std::function<QImage(unsigned)> getScreenshot;

public slots:
    void on_listWidget_currentItemChanged(QListWidgetItem* current, QListWidgetItem* previous);
    void on_chkCursor_stateChanged(int state);
    void on_chkOnlyStandard_clicked();
    void on_buttonBox_accepted();

private:
    void updateSystemBox();

    Ui::CaptureWindowSelectDialog* ui;
    int id = 0;
    QString name;
};
