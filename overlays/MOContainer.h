#pragma once
#include <QList>
#include <QWidget>
#include <memory>

class MOWidget;
class QTimer;
namespace Ui {
class MOContainer;
}

// The "Media" tab: six media-overlay slots in two rows of three, and the
// timer that moves their level meters while the panel is on screen.
class MOContainer : public QWidget
{
    Q_OBJECT
public:
    explicit MOContainer(QWidget* parent = nullptr);
    ~MOContainer() override;

    void setShortcuts(QWidget* window);
    void setVisible(bool visible) override;

    QList<MOWidget*> overlaySlots() const { return slotList; }
    bool levelsRunning() const;

public slots:
    void updateAudioLevels();

protected:
    // Also when the whole window is hidden or shown again.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void init();
    void addNewWidget(QString name, int row, int column);

    QList<MOWidget*> slotList;
    QTimer* levelTimer = nullptr;
    std::unique_ptr<Ui::MOContainer> ui;
};
