#pragma once
#include <QList>
#include <QString>
#include <QWidget>

namespace Ui {
class SlotButtonsWidget;
}
class QHBoxLayout;
class ChromaSettings;
class QPushButton;
class SceneSlot;

// The buttons over a slot: four insert buttons while it is empty, the
// commands that suit its source's type while it is filled. Buttons that need
// a dialog or the slot only signal; play, rewind and loop act here.
class SlotButtonsWidget : public QWidget
{
    Q_OBJECT
public:
    SlotButtonsWidget(SceneSlot* slot, QWidget* parent);
    ~SlotButtonsWidget() override;

    Ui::SlotButtonsWidget* form() const { return ui; }
    // The pictures of the command buttons a source of `type` gets, in order:
    // first row, then second row.
    static QStringList commandPictures(const QString& type, bool loop);
    QPushButton* loopButton() const { return loopBtn; }
    ChromaSettings* chromaPanel() const { return chroma; }

    void rebuildState();

signals:
    void applicationClicked();
    void cameraClicked();
    void videoClicked();
    void removeClicked();
    void cropClicked();
    void filterClicked();
    void cameraSetupClicked();
    void callClicked();
    void callRoomSetupClicked();
    void enterButtonsArea();
    void leaveButtonsArea();

public slots:
    void onNewSource();
    void onPlayPause();
    void onRewind();
    void onLoop();
    void onChroma();
    void onSlides();
    void onSlideLeft();
    void onSlideRight();

private:
    QPushButton* makeButton(const QString& picture, const QString& tip, int size);
    void buildCmdButtons();
    void restyleLoopButton();
    bool sourceLoops() const;

    Ui::SlotButtonsWidget* ui;
    SceneSlot* slot;
    QPushButton* loopBtn = nullptr;
    ChromaSettings* chroma = nullptr; // owned; a top-level window
};
