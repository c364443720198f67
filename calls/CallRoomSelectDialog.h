#pragma once
#include <QDialog>
#include <QList>
#include <QString>

namespace Ui {
class CallRoomSelectDialog;
}
class QPushButton;

// The modal "Select room for a guest": one large button per room; a click
// accepts the dialog and leaves that room's code ("A", "B" or "C"). The call
// panel keeps one for the life of the process, so the last code stays
// between runs (a closed dialog leaves it as it was).
class CallRoomSelectDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CallRoomSelectDialog(QWidget* parent = nullptr);
    ~CallRoomSelectDialog() override;

    // The room last chosen; empty until the first choice.
    QString code() const { return m_code; }
    // The room buttons, in the order "A", "B", "C".
    QList<QPushButton*> roomButtons() const { return buttons; }

public slots:
    void onRoomSelected();

private:
    Ui::CallRoomSelectDialog* ui;
    QString m_code;
    QList<QPushButton*> buttons;
};
