#pragma once
#include <QWidget>

namespace Ui {
class MiniButtons;
}
class QPushButton;

// The preview window's two buttons, "OnAir" and "Rec"; red while their
// output runs.
class MiniButtons : public QWidget
{
    Q_OBJECT
public:
    explicit MiniButtons(QWidget* parent = nullptr);
    ~MiniButtons() override;

    void setLiveState(bool active);
    void setRecState(bool active);

    QPushButton* cmdLive() const;
    QPushButton* cmdRec() const;

    static QString buttonStyle(bool active);

private:
    Ui::MiniButtons* ui;
};
