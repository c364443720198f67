#pragma once
#include <QPointer>
#include <QWidget>

namespace Ui {
class AdvancedMainScene;
}

// The grid interface's separate window: hosts the main preview, filled to
// its whole size, while the main window shows the scenes as a grid. Closing
// it ends grid mode.
class AdvancedMainScene : public QWidget
{
    Q_OBJECT
public:
    explicit AdvancedMainScene(QWidget* parent = nullptr);
    ~AdvancedMainScene() override;

    // The hosted widget (not owned): made a child of this window by the caller.
    void setChild(QWidget* child);
    QWidget* child() const { return hosted; }
    void resizeChild();

signals:
    void onClose();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    Ui::AdvancedMainScene* ui;
    QPointer<QWidget> hosted;
};
