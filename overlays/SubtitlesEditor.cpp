/*
 * Draws up to two lines of text onto a theme's background and passes the picture to the compositor
 * as a lower third. backgroundPicture holds the background without text; redrawImage copies it to
 * renderedPicture and paints the current row on the copy, and apply emits that result with
 * duration and offsets. Later offset changes travel separately, as differences from lastX and
 * lastY. init has to run before use: it restores the settings, then connects the theme, the rows
 * and the scene.
 */
#include "overlays/SubtitlesEditor.h"
#include "core/IManager.h"
#include "core/MainScene.h"
#include "core/SettingsManager.h"
#include "overlays/ThemeFolder.h"
#include "overlays/ThemePainting.h"
#include "ui_SubtitlesEditor.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QtDebug>

#include "overlays/OverlayResources.h"

namespace {

const char* const settingsGroup = "Subtitles";
const char* const settingsKey = "Settings";
const char* const helpUrl = "https://help.tarnelo.com/advanced-usage/lower-third-customizer/";

ThemeFolder folders()
{
    return ThemeFolder("Subtitles", "LOWER_THIRDS", "lower-third");
}

void readLine(const QJsonObject& o, SubtitleTheme& t, int i)
{
    t.x[i] = o.value("x").toInt(0);
    t.y[i] = o.value("y").toInt(0);
    t.color[i] = o.value("color").toString();
    t.fontSize[i] = o.value("font-size").toInt(0);
    t.fontFamily[i] = o.value("font-family").toString();
    t.italic[i] = o.value("italic").toBool(false);
    t.bold[i] = o.value("bold").toBool(false);
}

} // namespace

SubtitlesEditor::SubtitlesEditor(QWidget* parent) : QWidget(parent), ui(new Ui::SubtitlesEditor)
{
    initOverlayResources();
    ui->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    ui->cmdRefresh->setText(QString());
    ui->cmdRefresh->setIcon(QIcon(":refresh"));
    ui->cmdRefresh->setIconSize(QSize(10, 10));
    ui->cmdRefresh->setToolTip("Refresh list");
    ui->cmdRefresh->setStyleSheet("QPushButton {border:none;}");
    ui->cmdRefresh->setMaximumSize(10, 10);
    ui->cmdRefresh->setCursor(Qt::PointingHandCursor);
    for (int r = 1; r <= 3; ++r)
        applyButton(r)->setIcon(QIcon(":/play_wait"));
    ui->lblHelp->setText(QString("<a href=\"%1\" style=\"color:#ffffff;\">How to create new theme &raquo;</a>")
                             .arg(helpUrl));
    ui->lblHelp->setTextFormat(Qt::RichText);
    ui->lblHelp->setOpenExternalLinks(true);
    ui->lblHelp->setTextInteractionFlags(Qt::TextBrowserInteraction);

    connect(ui->cmdRefresh, &QPushButton::clicked, this, &SubtitlesEditor::onRefreshThemes);
    // Connected here and not in init, so that lastX and lastY already follow when loadData sets
    // the stored offsets. The scene is connected after that, so this restoring sends it nothing.
    connect(ui->spinH, QOverload<int>::of(&QSpinBox::valueChanged), this, &SubtitlesEditor::onOffsetChanged);
    connect(ui->spinV, QOverload<int>::of(&QSpinBox::valueChanged), this, &SubtitlesEditor::onOffsetChanged);
}

SubtitlesEditor::~SubtitlesEditor() = default;

QLineEdit* SubtitlesEditor::mainText(int r) const
{
    return r == 1 ? ui->mainText1 : r == 2 ? ui->mainText2 : ui->mainText3;
}

QLineEdit* SubtitlesEditor::secondaryText(int r) const
{
    return r == 1 ? ui->secondaryText1 : r == 2 ? ui->secondaryText2 : ui->secondaryText3;
}

QPushButton* SubtitlesEditor::applyButton(int r) const
{
    return r == 1 ? ui->apply1 : r == 2 ? ui->apply2 : ui->apply3;
}

void SubtitlesEditor::init()
{
    // A second run would connect the row buttons again, and one click would then apply twice.
    if (initialised)
        return;
    initialised = true;
    loadData();
    initConnections();
}

void SubtitlesEditor::loadData()
{
    SettingsManager settings;
    const QVariant stored = settings.getValue(settingsKey, settingsGroup);
    // These values hold only when nothing is stored. A stored object without "duration" gives 0,
    // which is raised to 1 below, not 5.
    int selected = 0, duration = 5, xoffset = 0, yoffset = 0;
    if (stored.isValid()) {
        const QJsonObject o = QJsonDocument::fromJson(stored.toByteArray()).object();
        selected = o.value("selected_theme").toInt(0);
        duration = o.value("duration").toInt(0);
        xoffset = o.value("xoffset").toInt(0);
        yoffset = o.value("yoffset").toInt(0);
        const QJsonArray text = o.value("text").toArray();
        if (o.value("text").isArray() && text.size() == 3) {
            for (int r = 1; r <= 3; ++r) {
                const QJsonObject line = text.at(r - 1).toObject();
                mainText(r)->setText(line.value("main").toString());
                secondaryText(r)->setText(line.value("secondary").toString());
            }
        }
    } else {
        mainText(1)->setText("WE ARE ONLINE");
        secondaryText(1)->setText("PLEASE COMMENT AND LIKE MY STREAM");
    }
    ui->theme->addItems(getThemesList());
    ui->theme->setCurrentIndex(selected);
    ui->duration->setValue(duration == 0 ? 1 : duration);
    ui->spinH->setValue(xoffset);
    ui->spinV->setValue(yoffset);

    // onThemeChanged is not connected yet, so the background of the restored theme is loaded here
    // by hand.
    const QString name = ui->theme->currentText();
    backgroundPicture = name.isEmpty() ? QImage() : QImage(getSelectedTheme(name).background);
    redrawImage();
}

void SubtitlesEditor::initConnections()
{
    connect(ui->theme, &QComboBox::currentTextChanged, this, &SubtitlesEditor::onThemeChanged);
    for (int r = 1; r <= 3; ++r) {
        connect(applyButton(r), &QPushButton::clicked, this, [this, r] { apply(r); });
        connect(mainText(r), &QLineEdit::textEdited, this, [this, r] { rowChanged(r); });
        connect(secondaryText(r), &QLineEdit::textEdited, this, [this, r] { rowChanged(r); });
    }
    if (MainScene* scene = global_manager ? global_manager->getMainScene() : nullptr) {
        connect(this, &SubtitlesEditor::subtitlesImageChanged, scene, &MainScene::setSubtitlesImage);
        connect(this, &SubtitlesEditor::subtitlesOffsetChanged, scene, &MainScene::setSubtitlesOffset);
    } else {
        qDebug() << "Lower-third editor: no compositor to connect to";
    }
    connect(ui->pbHideNow, &QPushButton::clicked, this, &SubtitlesEditor::hideNow);
    // Connected only from init, so a run in which init was never called does not overwrite the
    // stored settings with an unfilled form.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &SubtitlesEditor::saveData);
}

void SubtitlesEditor::onThemeChanged(const QString& name)
{
    // The combo box reports an empty name when onRefreshThemes clears it; the background on hand
    // is kept then.
    if (name.isEmpty())
        return;
    backgroundPicture = QImage(getSelectedTheme(name).background);
    redrawImage();
}

SubtitleTheme SubtitlesEditor::getSelectedTheme(QString name)
{
    // A theme is read from disk once; later calls, such as the one redrawImage makes for each
    // typed letter, use the cached copy until a refresh clears it.
    auto it = themeCache.find(name);
    if (it == themeCache.end())
        it = themeCache.insert(name, loadTheme(name));
    return it.value();
}

void SubtitlesEditor::redrawImage()
{
    const QString name = ui->theme->currentText();
    const SubtitleTheme theme = name.isEmpty() ? SubtitleTheme() : getSelectedTheme(name);
    // Starts again from the bare background, or the new text would land on top of the old. The two
    // images share pixels only until drawImage writes, so backgroundPicture stays unpainted.
    renderedPicture = backgroundPicture;
    drawImage(renderedPicture, theme, mainText(row)->text(), secondaryText(row)->text());
    if (renderedPicture.isNull())
        ui->preview->setPixmap(QPixmap());
    else
        ui->preview->setPixmap(QPixmap::fromImage(renderedPicture.scaledToWidth(540, Qt::SmoothTransformation)));
}

void SubtitlesEditor::rowChanged(int inRow)
{
    row = inRow;
    redrawImage();
}

void SubtitlesEditor::apply(int inRow)
{
    row = inRow;
    redrawImage();
    qDebug() << "Lower third offsets" << lastX << lastY;
    // An empty row takes the lower third off rather than showing the bare
    // background.
    if (mainText(row)->text().isEmpty() && secondaryText(row)->text().isEmpty()) {
        emit subtitlesImageChanged(QImage(), 0, 0, 0);
        return;
    }
    // The vertical offset is sent with its sign turned: 20 in the spin box goes out as -20.
    emit subtitlesImageChanged(renderedPicture, ui->duration->value(), lastX, -lastY);
}

void SubtitlesEditor::onOffsetChanged(int v)
{
    qDebug() << "Lower third offset" << v;
    // Both spin boxes share this slot, so v may be either offset and both are read afresh. The
    // signal carries the step, with the vertical one turned: from (10, 20) to (10, 30) it emits
    // (0, -10).
    const int x = ui->spinH->value();
    const int y = ui->spinV->value();
    emit subtitlesOffsetChanged(x - lastX, lastY - y);
    lastX = x;
    lastY = y;
}

void SubtitlesEditor::hideNow()
{
    if (MainScene* scene = global_manager ? global_manager->getMainScene() : nullptr)
        scene->setSubtitlesImage(QImage(), 0, 0, 0);
}

void SubtitlesEditor::onRefreshThemes()
{
    const int index = ui->theme->currentIndex();
    ui->theme->clear();
    ui->theme->addItems(getThemesList());
    ui->theme->setCurrentIndex(index);
    themeCache.clear();
}

void SubtitlesEditor::saveData()
{
    QJsonArray text;
    for (int r = 1; r <= 3; ++r)
        text.append(QJsonObject{{"main", mainText(r)->text()}, {"secondary", secondaryText(r)->text()}});
    const QJsonObject o{{"selected_theme", ui->theme->currentIndex()},
                        {"duration", ui->duration->value()},
                        {"text", text},
                        {"xoffset", ui->spinH->value()},
                        {"yoffset", ui->spinV->value()}};
    SettingsManager settings;
    settings.setValue(settingsKey, QJsonDocument(o).toJson(QJsonDocument::Indented), settingsGroup);
}

// ---- themes ----

QStringList SubtitlesEditor::getThemesList()
{
    return folders().list();
}

SubtitleTheme SubtitlesEditor::loadTheme(QString name)
{
    SubtitleTheme theme;
    const QString folder = folders().find(name);
    if (folder.isEmpty())
        return theme; // no background path either: nothing is read
    theme.background = folder + "/background.png";
    const QJsonObject o = ThemeFolder::readSettings(folder, name);
    // -1 stays for an absent key, while a key that holds no whole number gives 0; drawImage treats
    // both alike, as anything but 1080 is scaled.
    if (o.contains("original"))
        theme.original = o.value("original").toInt(0);
    readLine(o.value("first").toObject(), theme, 0);
    readLine(o.value("second").toObject(), theme, 1);
    return theme;
}

// Turns the top of a line into the baseline Qt draws from, raised by half of the spacing beyond
// the font size: y 100, ascent 30, line spacing 41 and size 32 give 130 - 4.5 = 125.5, cut to 125.
int SubtitlesEditor::baseline(int y, int ascent, int lineSpacing, int fontSize)
{
    return int((y + ascent) + (lineSpacing - fontSize) * -0.5);
}

void SubtitlesEditor::drawImage(QImage& image, SubtitleTheme theme, QString first, QString second)
{
    // Full HD stands in when there is no manager or its work size is empty. For a theme with
    // original 1080 the engine is not asked, as the other overload does not use the size then.
    QSize work(1920, 1080);
    if (theme.original != 1080 && global_manager) {
        const QSize engine = global_manager->getWorksize();
        if (!engine.isEmpty())
            work = engine;
    }
    drawImage(image, theme, first, second, work);
}

void SubtitlesEditor::drawImage(QImage& image, const SubtitleTheme& theme, const QString& first,
                                const QString& second, QSize workSize)
{
    if (image.isNull())
        return;
    ThemePainting::makePaintable(image);
    qreal sx = 1, sy = 1;
    if (theme.original != 1080) {
        // The background is brought to the work width, its height following in proportion, and the
        // painter is scaled so that theme positions stay in design units: at 1920x1080 both
        // factors are 1.5 and x 100 lands on pixel 150. A square work size divides by 1280 both
        // ways, so 1080x1080 gives 0.84375 twice and letters keep their shape.
        image = image.scaledToWidth(workSize.width(), Qt::FastTransformation);
        const bool square = workSize.width() == workSize.height();
        sx = workSize.width() / 1280.0;
        sy = workSize.height() / (square ? 1280.0 : 720.0);
    }
    // Done before the painter opens, since its font metrics follow the picture's resolution.
    ThemePainting::setSeventyTwoDpi(image);
    QPainter painter(&image);
    painter.scale(sx, sy);
    const QString texts[2] = {first, second};
    for (int i = 0; i < 2; ++i) {
        painter.setFont(ThemePainting::themeFont(theme.fontFamily[i], theme.fontSize[i], theme.italic[i],
                                                 theme.bold[i]));
        painter.setPen(QColor(theme.color[i]));
        const QFontMetrics metrics = painter.fontMetrics();
        const int y = baseline(theme.y[i], metrics.ascent(), metrics.lineSpacing(), theme.fontSize[i]);
        if (!texts[i].isEmpty())
            painter.drawText(theme.x[i], y, texts[i]);
    }
}
