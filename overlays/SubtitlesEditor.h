#pragma once
#include "overlays/SubtitleTheme.h"

#include <QImage>
#include <QMap>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>

namespace Ui {
class SubtitlesEditor;
}
class QLineEdit;
class QPushButton;

// The lower-third editor: a theme, three variants of a main and a sub line,
// a preview, and per row an apply button that hands the rendered picture to
// the compositor for `duration` seconds. Also the one place where
// lower-third themes are listed, read and drawn (the statics).
class SubtitlesEditor : public QWidget
{
    Q_OBJECT
public:
    explicit SubtitlesEditor(QWidget* parent = nullptr);
    ~SubtitlesEditor() override;

    // Loads the saved state and connects to the compositor and to the
    // application's quit; the overlays window calls it at its first show.
    void init();

    SubtitleTheme getSelectedTheme(QString name);

    // The last rendering of the current row (what apply sends).
    QImage renderedImage() const { return renderedPicture; }
    int currentRow() const { return row; }

    static QStringList getThemesList();
    // Never fails: an unknown or unreadable theme gives the defaults.
    static SubtitleTheme loadTheme(QString name);
    // Paints the two lines on `image` (the theme's background picture),
    // scaled to the engine's work size unless the theme is laid out at 1080.
    static void drawImage(QImage& image, SubtitleTheme theme, QString first, QString second);
    // The same for a given work size (a square one scales 1280 by 1280).
    static void drawImage(QImage& image, const SubtitleTheme& theme, const QString& first,
                          const QString& second, QSize workSize);
    // Baseline of a line whose top is `y`, from the font's ascent, line
    // spacing and point size (truncated toward zero).
    static int baseline(int y, int ascent, int lineSpacing, int fontSize);

signals:
    void subtitlesImageChanged(QImage inImage, int duration, int x, int y);
    void subtitlesOffsetChanged(int x, int y);

public slots:
    void apply(int inRow);
    void rowChanged(int inRow);
    void redrawImage();
    void hideNow();
    void onRefreshThemes();
    void onOffsetChanged(int v);
    void saveData();

private:
    void loadData();
    void initConnections();
    void onThemeChanged(const QString& name);
    QLineEdit* mainText(int r) const;
    QLineEdit* secondaryText(int r) const;
    QPushButton* applyButton(int r) const;

    std::unique_ptr<Ui::SubtitlesEditor> ui;
    int row = 1;
    QImage backgroundPicture;
    QImage renderedPicture;
    QMap<QString, SubtitleTheme> themeCache;
    int lastX = 0;
    int lastY = 0;
    bool initialised = false;
};
