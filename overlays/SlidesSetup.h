#pragma once
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace Ui {
class SlidesSetup;
}

// The "Slide Manager" of an image source: the pictures of the source's
// folder (plus any added by hand), stepping with wrap-around, a timed slide
// show and the transition for the changes. It shows nothing itself: it tells
// the source which file and which mask to use.
class SlidesSetup : public QWidget
{
    Q_OBJECT
public:
    SlidesSetup(QString path, QWidget* parent = nullptr);
    ~SlidesSetup() override;

    Ui::SlidesSetup* form() const { return ui; }
    bool isPlaying() const { return playing; }
    QString folder() const { return folderPath; }

    // The row a step lands on from `current` (-1: none) in a list of `count`.
    static int stepRow(int current, int count, bool forward);
    // The picture files of a folder in the order the list shows them.
    static QStringList pictureFiles(const QString& folder);

    // Asks the operator for pictures to add; the application shell installs
    // its file dialog here. Until then the choice counts as cancelled.
    static std::function<QStringList(const QString& caption, const QString& folder, const QString& filter)>
        pickFiles;

public slots:
    void moveToNext(bool forward);
    void on_listWidget_itemSelectionChanged();
    void on_cmdAdd_clicked();
    void on_cmdPlay_clicked();
    void on_transitionComboBox_currentIndexChanged(int index);

signals:
    void changeImage(QString path);
    void changeTransition(QString code);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void scanFolder(QString path);
    void turnPlay();
    void addEntry(const QString& path);

    Ui::SlidesSetup* ui;
    QString folderPath;
    bool playing = false;
    QTimer slideTimer;
};
