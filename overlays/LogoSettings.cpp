/*
 * Runs a dialog that edits the stored background picture, logo, logo position and logo size. The
 * constructor fills the controls from the settings; the picture handlers then only note a chosen
 * path and set a changed flag, touching neither the stored values nor the engine.
 * on_pbApply_clicked() does the rest in a fixed order: it copies new pictures with copyUnique(),
 * then stores what changed and hands it to global_manager if there is one.
 */
#include "overlays/LogoSettings.h"
#include "core/IManager.h"
#include "core/SettingsManager.h"
#include "core/UserFolders.h"
#include "sceneui/SceneUiShell.h"

#include "ui_LogoSettings.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {
// The texts are both the list entries and the stored values of "LogoPosition". "hidden" stands
// first because an unknown stored value falls back to index 0.
const char* const kPositions[] = {"hidden", "top-left", "top-right", "bottom-left", "bottom-right"};
}

const QString LogoSettings::kBackgroundHint = "-- optimal size - 1920 x 1080 ---";
const QString LogoSettings::kLogoHint = "-- select file --->";

LogoSettings::LogoSettings(QWidget* parent)
    : QDialog(parent), ui(new Ui::LogoSettings), settings(new SettingsManager("Settings"))
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle(tr("Logo & Background"));

    showBkgName(settings->getStringValue("Background"));
    showLogoName(settings->getStringValue("Logo"));

    for (const char* position : kPositions)
        ui->logoPosition->addItem(position);
    QString position = settings->getStringValue("LogoPosition");
    if (position.isEmpty())
        position = "hidden";
    ui->logoPosition->setCurrentIndex(std::max(0, ui->logoPosition->findText(position, Qt::MatchExactly)));

    for (int percent = 5; percent <= 100; percent += 5)
        ui->logoPercent->addItem(QString::number(percent), percent);
    const int stored = settings->getValue("LogoPercent", QString(), -1).toInt();
    // A stored 40 selects its own entry, and zero or a negative value counts as 25. A value off
    // the steps of five, such as 33, is not found: findText() gives -1, raised to 0, the entry for
    // 5.
    const QString percentText = QString::number(stored > 0 ? stored : 25);
    ui->logoPercent->setCurrentIndex(std::max(0, ui->logoPercent->findText(percentText, Qt::MatchExactly)));
}

LogoSettings::~LogoSettings() = default;

QString LogoSettings::shownName(const QString& path, const QString& emptyHint)
{
    return path.isEmpty() ? emptyHint : QFileInfo(path).baseName();
}

void LogoSettings::showBkgName(const QString& path)
{
    ui->wsBkg->setText(shownName(path, kBackgroundHint));
}

void LogoSettings::showLogoName(const QString& path)
{
    ui->lblLogoFname->setText(shownName(path, kLogoHint));
}

void LogoSettings::on_wsSelectBkg_clicked()
{
    const QString file = SceneUiShell::openFileName(this, tr("Select Background Image"), getPicturesDir(),
                                                    "Image Files (*.png *.jpg)");
    if (file.isEmpty())
        return;
    newBackground = file;
    backgroundChanged = true;
    showBkgName(file);
}

void LogoSettings::on_wsClearBkg_clicked()
{
    // An empty path with the flag set means that the background is to be removed; without the flag
    // it means no change.
    newBackground.clear();
    backgroundChanged = true;
    showBkgName(QString());
}

void LogoSettings::on_btnSelectLogo_clicked()
{
    const QString file = SceneUiShell::openFileName(this, tr("Select Logo Image"), getPicturesDir(),
                                                    "Image Files (*.png *.jpg)");
    if (file.isEmpty())
        return;
    newLogo = file;
    logoChanged = true;
    showLogoName(file);
}

QString LogoSettings::copyUnique(const QString& file, const QString& folder, QString* why)
{
    const QFileInfo source(file);
    if (!source.isFile()) {
        *why = QString("%1 is not a readable file").arg(file);
        return QString();
    }
    // "logo.v2.png" has base name "logo" and suffix "png", so the copy is "logo.png" or, if that
    // is taken, "logo-2.png". A file named just ".png" has no base name and becomes "picture.png".
    const QString base = source.baseName().isEmpty() ? QString("picture") : source.baseName();
    const QString suffix = source.suffix().isEmpty() ? QString() : "." + source.suffix();
    const QDir dir(folder);
    for (int n = 1; n < 10000; ++n) {
        const QString target = dir.filePath(n == 1 ? base + suffix : QString("%1-%2%3").arg(base).arg(n).arg(suffix));
        // exists() follows links and is false for a dangling one, whose name is taken all the
        // same.
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            continue;
        QFile in(file);
        if (in.copy(target))
            return target;
        *why = QString("cannot copy %1 to %2 (%3)").arg(file, target, in.errorString());
        QFile::remove(target);
        return QString();
    }
    *why = "no free name in " + folder;
    return QString();
}

void LogoSettings::on_pbApply_clicked()
{
    // Both copies are made before anything is stored, so a failed one leaves
    // every setting as it was.
    QString background = newBackground, logo = newLogo, why;
    QStringList copies;
    // Replaces the path by that of its copy and records the copy, so that a failure of the second
    // picture can undo the first.
    auto copyInto = [&](QString& path) {
        path = copyUnique(path, getSettingsDir(), &why);
        if (!path.isEmpty())
            copies.append(path);
        return !path.isEmpty();
    };
    // A changed but empty path is a removal and needs no copy. If the background fails, the logo
    // is not tried.
    const bool copied = (!backgroundChanged || background.isEmpty() || copyInto(background))
                        && (!logoChanged || logo.isEmpty() || copyInto(logo));
    if (!copied) {
        for (const QString& copy : copies)
            QFile::remove(copy);
        qDebug() << "LOGO SETTINGS NOT APPLIED:" << why;
        SceneUiShell::notify(tr("Logo & Background"), tr("The picture could not be copied: %1").arg(why));
        return;
    }

    if (backgroundChanged) {
        if (global_manager)
            global_manager->setBackground(background);
        settings->setValue("Background", background);
        // With the flag cleared, another Apply does not copy the same picture again.
        backgroundChanged = false;
        newBackground = background;
    }
    bool refresh = false;
    if (logoChanged) {
        settings->setValue("Logo", logo);
        logoChanged = false;
        newLogo = logo;
        refresh = true;
    }
    // With nothing stored yet, the empty text differs from "hidden", so the first Apply writes the
    // default shown.
    if (settings->getStringValue("LogoPosition") != ui->logoPosition->currentText()) {
        settings->setValue("LogoPosition", ui->logoPosition->currentText());
        refresh = true;
    }
    const int percent = ui->logoPercent->currentData().toInt();
    if (settings->getValue("LogoPercent", QString(), -1).toInt() != percent) {
        settings->setValue("LogoPercent", percent);
        refresh = true;
    }
    // One refresh covers logo, position and percent. It comes after all three are stored because
    // the values are read back from the settings.
    if (refresh && global_manager)
        global_manager->refreshLogo(settings->getStringValue("Logo"), settings->getStringValue("LogoPosition"),
                                    settings->getValue("LogoPercent", QString(), -1).toInt());
    accept();
}

void LogoSettings::on_pbClose_clicked()
{
    reject();
}
