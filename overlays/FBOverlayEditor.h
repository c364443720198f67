#pragma once
#include "overlays/FBOverlayTheme.h"

#include <QImage>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>

namespace Ui {
class FBOverlayEditor;
}
class FBStat;
class QShortcut;

// The reactions overlay: a theme's background with the live audience
// counters painted on it, laid over the programme while switched on.
class FBOverlayEditor : public QWidget
{
    Q_OBJECT
public:
    explicit FBOverlayEditor(QWidget* parent = nullptr);
    ~FBOverlayEditor() override;

    void init();
    void setShortcut(QString keySequence, QWidget* parent);
    void setFBStat(FBStat* stat);

    FBOverlayTheme getSelectedTheme();
    void togglePlay();
    bool isShown() const { return shown; }

    static QStringList getThemesList();
    // Reads the theme into the cache under `name` (never fails).
    void loadTheme(QString name);
    // Reads a theme folder's settings into a theme (no cache).
    static FBOverlayTheme readTheme(const QString& name);
    static void drawByMapping(QImage& image, QList<FBItemTheme> items, QMap<QString, int> counts);
    static QMap<QString, int> demoCounts();

signals:
    void fbOverlayChanged(QImage img);

public slots:
    void onFBStat();
    void drawPreview(FBOverlayTheme th);
    void on_cmdShow_clicked();
    void onRefreshThemes();

private:
    void loadData();

    std::unique_ptr<Ui::FBOverlayEditor> ui;
    bool shown = false;
    FBOverlayTheme shownTheme;
    QImage shownBackground;
    QMap<QString, FBOverlayTheme> themeCache;
    QPointer<FBStat> stat;
    QShortcut* shortcut = nullptr;
};
