#pragma once
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>
#include <functional>

class CAudioPanel;
class MainScene;
class MainSceneWidget;
class PreviewRepaint;
class QLabel;
class QOpenGLContext;
class Scene;
class SceneBox;

// The main window's central panel: the programme preview and under it the
// scene strip, one box per scene. It saves and rebuilds the scene set, hosts
// the repaint step after every mix and, on its first showing, hands the
// preview's share context to the engine, which starts the clocks.
class MainPanel : public QWidget
{
    Q_OBJECT
public:
    // `startClocks` gets the share context on the first showing.
    explicit MainPanel(QWidget* parent = nullptr, std::function<void(QOpenGLContext*)> startClocks = {});
    ~MainPanel() override;

    Scene* addScene(QString schemaPath, bool openConfig);

    QJsonObject saveState();
    // Written whole or not at all: a failed write leaves the file as it was.
    bool saveStateToFile(QString path);
    void restoreState(QJsonObject document);
    // A file that is there but cannot be read as a layout is copied aside
    // (its name plus ".unreadable-<time>") and logged, so that the next save
    // does not lose it.
    void restoreStateFromFile(QString path);

    void rebuildLabels();
    void setSBShortcuts();
    void rePosition();
    void rePositionGridUI();

    const QList<SceneBox*>& sceneBoxes() const { return boxes; }
    SceneBox* activeBox() const { return active; }
    const QList<QLabel*>& numberLabels() const { return labels; }
    QLabel* hintLabel() const { return hint; }
    MainSceneWidget* mainPreview() const { return preview; }
    CAudioPanel* audioPanel() const { return audio; }
    PreviewRepaint* previewRepaint() const { return repaint; }
    bool gridMode() const { return grid; }
    QWidget* gridWindow() const { return gridWin; }

    // Texts of the strip (a box's number i, 1-based).
    static QString labelText(int i);
    static QString shortcutText(int i);

    // Where everything of the strip lies in a panel of `panel`.
    struct Placement
    {
        QRect preview;
        QRect audio;
        QVector<QRect> boxes;
        QVector<QPoint> configButtons;
        QVector<QPoint> deleteButtons;
        QVector<QRect> labels;
        QRect hint; // null: hidden
    };
    static Placement normalPlacement(QSize panel, int boxes, bool square, int configButtonWidth);
    static Placement gridPlacement(QSize panel, int boxes, bool square, int configButtonWidth);

    // Whether a window number still gives a picture (0: the whole screen).
    static std::function<bool(unsigned)> windowShows;
    // The camera list the restore checks against (tests give their own).
    static std::function<QStringList()> listCameras;

public slots:
    void onAddScene();
    void onChangeVisibleSceneBox();
    void onDeleteSceneBox();
    void onAfterDraw(quint32 frame);
    void turnGridUI();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyPlacement(const Placement& p);
    void handOverContext();

    MainScene* mainScene;
    MainSceneWidget* preview;
    CAudioPanel* audio = nullptr;
    PreviewRepaint* repaint;
    QLabel* hint;
    QList<SceneBox*> boxes;
    QList<QLabel*> labels;
    SceneBox* active = nullptr;
    bool square = false;
    bool grid = false;
    QPointer<QWidget> gridWin;
    bool firstShow = true;
    std::function<void(QOpenGLContext*)> startClocks;
    QString unreadableLayout; // a layout file that failed to parse at restore

    static bool can_show_tip;
    static bool need_start_move;
};
