#pragma once
#include "overlays/ScrollingTextTheme.h"

#include <QImage>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>

namespace Ui {
class ScrollingTextEditor;
}
class QLineEdit;
class QPushButton;

// The scrolling-text editor: a theme, three ticker texts, repeats, speed and
// a scale factor, a preview, and per row an apply button that starts the
// ticker in the compositor. Also the one place where ticker themes are
// listed, read and drawn (the statics).
class ScrollingTextEditor : public QWidget
{
    Q_OBJECT
public:
    explicit ScrollingTextEditor(QWidget* parent = nullptr);
    ~ScrollingTextEditor() override;

    ScrollingTextTheme getSelectedTheme(QString name);

    // The last rendering of the current row (what apply sends).
    QImage textImage() const { return textStrip; }
    QImage backgroundImage() const { return bandPicture; }
    int currentRow() const { return row; }

    // The compositor's speed for the speed spin box's value (1..50): 50 is
    // the fastest.
    static int compositorSpeed(int speedValue) { return 510 - 10 * speedValue; }

    static QStringList getThemesList();
    // Never fails: an unknown or unreadable theme gives the defaults.
    static ScrollingTextTheme loadTheme(QString name);
    static void loadProperties(ScrollingTextTheme& theme, QJsonObject settings);
    // The text strip (transparent, at 72 dpi) and the band picture (500x20 in
    // the band colour). A text that measures empty leaves both as they were.
    static void drawImage(QImage& textImage, QImage& backgroundImage, ScrollingTextTheme theme, QString text,
                          double scale);

signals:
    void scrollingTextChanged(QImage textImage, QImage backgroundImage, int repeatCount, int speedValue,
                              int marginLeft, int marginRight, int marginBottom);

public slots:
    void apply(int inRow);
    void rowChanged(int inRow);
    void redrawImage();
    void redrawImage(ScrollingTextTheme theme, double kof);
    void hideNow();
    void onRefreshThemes();
    void saveData();

private:
    void loadData();
    void initConnections();
    QLineEdit* text(int r) const;
    QPushButton* applyButton(int r) const;
    // drawImage, telling whether it drew.
    static bool render(QImage& textImage, QImage& backgroundImage, const ScrollingTextTheme& theme,
                       const QString& text, double scale);

    std::unique_ptr<Ui::ScrollingTextEditor> ui;
    int row = 1;
    QImage textStrip;
    QImage bandPicture;
    QMap<QString, ScrollingTextTheme> themeCache;
};
