#pragma once
#include <QRect>
#include <QWidget>
#include <memory>

namespace Ui {
class SubtitlesAndScrollingTextEditor;
}
class FBOverlayEditor;
class MOContainer;
class SubtitlesEditor;

// The "Overlays" window: the lower-third, scrolling-text, reactions and media
// editors on four tabs. It places itself on its first showing, starts the
// two editors that wait for that moment, and keeps the selected tab from one
// run to the next.
class SubtitlesAndScrollingTextEditor : public QWidget
{
    Q_OBJECT
public:
    explicit SubtitlesAndScrollingTextEditor(QWidget* parent = nullptr);
    ~SubtitlesAndScrollingTextEditor() override;

    SubtitlesEditor* subtitlesEditor() const { return subtitles; }
    FBOverlayEditor* fbOverlayEditor() const { return fbOverlay; }
    MOContainer* moContainer() const { return media; }
    Ui::SubtitlesAndScrollingTextEditor* form() const { return ui.get(); }

    // Where the first showing puts a window `height` high: near the bottom
    // left of the primary screen's available area, whose own top offset is
    // not added.
    static QRect firstPlacement(const QRect& available, int height);
    // The tab a stored "Settings" value selects; -1 when it names none.
    static int storedTab(const QByteArray& settings);

public slots:
    void showMe();
    void saveData();

private:
    void loadData();

    std::unique_ptr<Ui::SubtitlesAndScrollingTextEditor> ui;
    bool firstShow = true;
    SubtitlesEditor* subtitles = nullptr;
    FBOverlayEditor* fbOverlay = nullptr;
    MOContainer* media = nullptr;
};
