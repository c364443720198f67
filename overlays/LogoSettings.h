#pragma once
#include <QDialog>
#include <QString>
#include <memory>

namespace Ui {
class LogoSettings;
}
class SettingsManager;

// The "Logo & Background" dialog: the background picture, the logo with its
// corner and height. Apply copies newly chosen pictures into the settings
// folder, stores group "Settings" and hands both to the engine; Close
// changes nothing.
class LogoSettings : public QDialog
{
    Q_OBJECT
public:
    explicit LogoSettings(QWidget* parent = nullptr);
    ~LogoSettings() override;

    Ui::LogoSettings* form() const { return ui.get(); }

    // Copies `file` into `folder` under a name no file there has yet: its
    // base name, then "-2", "-3", ... when taken, with its own suffix.
    // Returns the copy's path, empty (with the reason in `why`) when the
    // copy failed.
    static QString copyUnique(const QString& file, const QString& folder, QString* why);
    // The label text of a stored or chosen path.
    static QString shownName(const QString& path, const QString& emptyHint);

    static const QString kBackgroundHint;
    static const QString kLogoHint;

public slots:
    void on_wsSelectBkg_clicked();
    void on_wsClearBkg_clicked();
    void on_btnSelectLogo_clicked();
    void on_pbApply_clicked();
    void on_pbClose_clicked();

private:
    void showBkgName(const QString& path);
    void showLogoName(const QString& path);

    std::unique_ptr<Ui::LogoSettings> ui;
    std::unique_ptr<SettingsManager> settings;
    QString newBackground;
    bool backgroundChanged = false;
    QString newLogo;
    bool logoChanged = false;
};
