#pragma once
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

class QStackedWidget;
class RubberBand;
class SceneSlot;
class SlotButtonsWidget;

// The control layer over one slot of a scene on a preview: offers the slot's
// buttons while the pointer is over it and hands every change to the scene
// slot, which takes the source from the engine's registry. It holds no source.
class SlotWidget : public QWidget
{
    Q_OBJECT
public:
    SlotWidget(SceneSlot* slot, QWidget* parent);

    SceneSlot* slot() const { return sceneSlot; }
    SlotButtonsWidget* buttons() const { return slotButtons; }
    RubberBand* cropSelector() const { return selector; }
    int page() const;

    void insertSource(QString type, QString name, QVariant info);

    // "VIDEO" for a movie or sound file, "IMAGE" for a picture, empty for
    // anything else, by the file name's suffix (any case).
    static QString fileType(const QString& path);
    static QString fileFilter();
    // A selection (inclusive corners) over a widget of `size`, as a crop in
    // fractions of the slot with y from the bottom.
    static QRectF cropFromSelection(const QRect& selection, QSize size);
    // The source name and info of the window and screen chooser's answer:
    // a window number, 0 for the screen, below 0 for a capture zone.
    static QString screenName(int id, bool needCursor, bool needSystemCursor);
    static QVariant screenInfo(int id);

    static const QStringList videoExtensions;
    static const QStringList imageExtensions;

signals:
    void enterButtonsArea();
    void leaveButtonsArea();

public slots:
    void onInsertScreenCapture();
    void onInsertCamera();
    void onInsertVideo();
    // A guest: the call panel's room chooser, then the room as a "CALL" source.
    void onInsertCall();
    // Shows the call panel.
    void onCallRoomSetup();
    void onRemoveSource();
    void onFilterSelection();
    void onCameraSettings();
    void onRegionSelected(QRect inRect);

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void onCrop();

    SceneSlot* sceneSlot;
    QStackedWidget* pages;
    SlotButtonsWidget* slotButtons;
    RubberBand* selector;
};
