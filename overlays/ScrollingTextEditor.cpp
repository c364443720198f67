/*
 * Turns a line of text and a theme into ticker pictures, previews them and hands them to the
 * compositor. A change to the theme, the scale factor or a text leads to redrawImage, which
 * renders the current row into textStrip and bandPicture; apply renders once more and emits copies
 * with repeats, speed and margins. The constructor loads the stored settings before it connects
 * signals, so restoring values triggers no redraws of its own. Themes are read from disk on first
 * use and then served from themeCache until the list is refreshed.
 */
#include "overlays/ScrollingTextEditor.h"
#include "core/IManager.h"
#include "core/MainScene.h"
#include "core/SettingsManager.h"
#include "overlays/OverlayResources.h"
#include "overlays/ThemeFolder.h"
#include "overlays/ThemePainting.h"
#include "ui_ScrollingTextEditor.h"

#include <QApplication>
#include <QFontMetrics>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QtDebug>

namespace {

const char* const settingsGroup = "ScrollingText";
const char* const settingsKey = "Settings";

ThemeFolder folders()
{
    return ThemeFolder("ScrollingText", "SCROLL_TEXT", "scrolling-text");
}

} // namespace

ScrollingTextEditor::ScrollingTextEditor(QWidget* parent) : QWidget(parent), ui(new Ui::ScrollingTextEditor)
{
    initOverlayResources();
    ui->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    for (int r = 1; r <= 3; ++r)
        applyButton(r)->setIcon(QIcon(":/play_wait"));
    loadData();
    initConnections();
    ui->cmdRefresh->setText(QString());
    ui->cmdRefresh->setStyleSheet("QPushButton {border:none;}");
    ui->cmdRefresh->setIcon(QIcon(":refresh"));
    ui->cmdRefresh->setIconSize(QSize(10, 10));
    ui->cmdRefresh->setMaximumSize(10, 10);
    ui->cmdRefresh->setCursor(Qt::PointingHandCursor);
    ui->cmdRefresh->setToolTip("Refresh list");
    connect(ui->cmdRefresh, &QPushButton::clicked, this, &ScrollingTextEditor::onRefreshThemes);
}

ScrollingTextEditor::~ScrollingTextEditor() = default;

QLineEdit* ScrollingTextEditor::text(int r) const
{
    return r == 1 ? ui->text1 : r == 2 ? ui->text2 : ui->text3;
}

QPushButton* ScrollingTextEditor::applyButton(int r) const
{
    return r == 1 ? ui->apply1 : r == 2 ? ui->apply2 : ui->apply3;
}

void ScrollingTextEditor::loadData()
{
    SettingsManager settings;
    const QVariant stored = settings.getValue(settingsKey, settingsGroup);
    // Defaults for a first run only. Once something is stored, a missing or non-numeric key reads
    // as 0 instead, so a stored object without "speed_value" gives 0, not 34.
    int selected = 8, repeats = 4, speed = 34;
    double kof = 1.5;
    if (stored.isValid()) {
        const QJsonObject o = QJsonDocument::fromJson(stored.toByteArray()).object();
        selected = o.value("selected_theme").toInt(0);
        repeats = o.value("repeat_count").toInt(0);
        speed = o.value("speed_value").toInt(0);
        kof = o.value("kof_value").toDouble(0);
        const QJsonArray texts = o.value("text").toArray();
        if (o.value("text").isArray() && texts.size() == 3) {
            for (int r = 1; r <= 3; ++r)
                text(r)->setText(texts.at(r - 1).toString());
        }
    } else {
        text(1)->setText("WE ARE ONLINE");
    }
    ui->theme->addItems(getThemesList());
    // An index beyond the list, such as the default 8 with five themes found, leaves nothing
    // selected, and redrawImage then works from a default-constructed theme.
    ui->theme->setCurrentIndex(selected);
    // A stored 0 becomes 1, while a speed or factor of 0 or less leaves the form's own value in
    // place.
    ui->repeatCount->setValue(repeats == 0 ? 1 : repeats);
    if (speed > 0)
        ui->speedValue->setValue(speed);
    if (kof > 0)
        ui->spnKof->setValue(kof);
    redrawImage();
}

void ScrollingTextEditor::initConnections()
{
    connect(ui->theme, &QComboBox::currentTextChanged, this, [this](const QString& name) {
        // Clearing the combo box during a refresh reports an empty name, which is no theme to
        // draw.
        if (!name.isEmpty())
            redrawImage();
    });
    connect(ui->spnKof, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            [this] { redrawImage(); });
    for (int r = 1; r <= 3; ++r) {
        connect(applyButton(r), &QPushButton::clicked, this, [this, r] { apply(r); });
        // textEdited fires for typing but not for setText, so filling the fields from code does
        // not switch the current row.
        connect(text(r), &QLineEdit::textEdited, this, [this, r] { rowChanged(r); });
    }
    if (MainScene* scene = global_manager ? global_manager->getMainScene() : nullptr)
        connect(this, &ScrollingTextEditor::scrollingTextChanged, scene, &MainScene::setScrollingText);
    else
        qDebug() << "Scrolling-text editor: no compositor to connect to";
    connect(ui->pbHideNow, &QPushButton::clicked, this, &ScrollingTextEditor::hideNow);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &ScrollingTextEditor::saveData);
}

ScrollingTextTheme ScrollingTextEditor::getSelectedTheme(QString name)
{
    // Reads a theme from disk the first time its name is asked for. The defaults that loadTheme
    // gives for an unknown name are cached as well, so they stay until onRefreshThemes empties the
    // cache.
    auto it = themeCache.find(name);
    if (it == themeCache.end())
        it = themeCache.insert(name, loadTheme(name));
    return it.value();
}

void ScrollingTextEditor::redrawImage()
{
    const QString name = ui->theme->currentText();
    redrawImage(name.isEmpty() ? ScrollingTextTheme() : getSelectedTheme(name), ui->spnKof->value());
}

void ScrollingTextEditor::redrawImage(ScrollingTextTheme theme, double kof)
{
    if (!render(textStrip, bandPicture, theme, text(row)->text(), kof))
        return; // the preview keeps its last picture
    // The preview shows the first 640 pixels of the strip over the band colour, shrunk to 540
    // wide: a strip 64 high comes out 54 high. Longer text is cut off at the right here, not in
    // textStrip.
    QImage preview(640, textStrip.height(), QImage::Format_RGB888);
    preview.fill(QColor(theme.backgroundColor));
    QPainter(&preview).drawImage(0, 0, textStrip);
    ui->preview->setPixmap(QPixmap::fromImage(preview.scaledToWidth(540, Qt::SmoothTransformation)));
}

void ScrollingTextEditor::rowChanged(int inRow)
{
    row = inRow;
    redrawImage();
}

void ScrollingTextEditor::apply(int inRow)
{
    row = inRow;
    const QString name = ui->theme->currentText();
    const ScrollingTextTheme theme = name.isEmpty() ? ScrollingTextTheme() : getSelectedTheme(name);
    redrawImage(theme, ui->spnKof->value());
    // An empty row stops the ticker rather than running the last text again.
    if (text(row)->text().isEmpty()) {
        emit scrollingTextChanged(QImage(), QImage(), 0, 0, 0, 0, 0);
        return;
    }
    // Speed is inverted on the way: 34 in the spin box goes out as 510 - 340 = 170, and 50 as 10.
    // The margins go out as the theme gives them, without the scale factor.
    emit scrollingTextChanged(textStrip.copy(), bandPicture.copy(), ui->repeatCount->value(),
                              compositorSpeed(ui->speedValue->value()), theme.marginLeft, theme.marginRight,
                              theme.marginBottom);
}

void ScrollingTextEditor::hideNow()
{
    if (MainScene* scene = global_manager ? global_manager->getMainScene() : nullptr)
        scene->setScrollingText(QImage(), QImage(), 0, 0, 0, 0, 0);
}

void ScrollingTextEditor::onRefreshThemes()
{
    // Remembered because clear() drops the selection and the first item added to an empty combo
    // box becomes current.
    const int index = ui->theme->currentIndex();
    ui->theme->clear();
    ui->theme->addItems(getThemesList());
    ui->theme->setCurrentIndex(index);
    themeCache.clear();
}

void ScrollingTextEditor::saveData()
{
    // The keys have to match those loadData reads, and the text array needs its three entries or
    // loadData ignores it. The theme is stored by its position in the list, not by name.
    const QJsonObject o{{"selected_theme", ui->theme->currentIndex()},
                        {"repeat_count", ui->repeatCount->value()},
                        {"speed_value", ui->speedValue->value()},
                        {"kof_value", ui->spnKof->value()},
                        {"text", QJsonArray{text(1)->text(), text(2)->text(), text(3)->text()}}};
    SettingsManager settings;
    settings.setValue(settingsKey, QJsonDocument(o).toJson(QJsonDocument::Indented), settingsGroup);
}

// ---- themes ----

QStringList ScrollingTextEditor::getThemesList()
{
    return folders().list();
}

ScrollingTextTheme ScrollingTextEditor::loadTheme(QString name)
{
    ScrollingTextTheme theme;
    const QString folder = folders().find(name);
    if (!folder.isEmpty())
        loadProperties(theme, ThemeFolder::readSettings(folder, name));
    return theme;
}

void ScrollingTextEditor::loadProperties(ScrollingTextTheme& theme, QJsonObject settings)
{
    // Whole JSON numbers only: a number written as a string counts as 0.
    theme.backgroundColor = settings.value("background-color").toString();
    theme.fontColor = settings.value("font-color").toString();
    theme.fontSize = settings.value("font-size").toInt(0);
    theme.fontFamily = settings.value("font-family").toString();
    theme.italic = settings.value("italic").toBool(false);
    theme.bold = settings.value("bold").toBool(false);
    theme.paddingTop = settings.value("padding-top").toInt(0);
    theme.paddingRight = settings.value("padding-right").toInt(0);
    theme.paddingBottom = settings.value("padding-bottom").toInt(0);
    theme.paddingLeft = settings.value("padding-left").toInt(0);
    theme.marginLeft = settings.value("margin-left").toInt(0);
    theme.marginRight = settings.value("margin-right").toInt(0);
    theme.marginBottom = settings.value("margin-bottom").toInt(0);
}

void ScrollingTextEditor::drawImage(QImage& textImage, QImage& backgroundImage, ScrollingTextTheme theme,
                                    QString text, double scale)
{
    render(textImage, backgroundImage, theme, text, scale);
}

// Measures the text first, then sizes the strip to it plus the scaled paddings. Returns false
// before touching either picture when the text has no width, which is what lets redrawImage keep
// its last preview.
bool ScrollingTextEditor::render(QImage& textImage, QImage& backgroundImage, const ScrollingTextTheme& theme,
                                 const QString& text, double scale)
{
    // The scaled size is cut to a whole number: 25 at 1.5 is 37.5 and gives 37.
    const QFont font = ThemePainting::themeFont(theme.fontFamily, int(theme.fontSize * scale), theme.italic,
                                                theme.bold);
    // Measured against a 72-dpi picture, so that points are pixels.
    QImage probe(1, 1, QImage::Format_RGBA8888);
    ThemePainting::setSeventyTwoDpi(probe);
    const QFontMetrics metrics(font, &probe);
    const int w = metrics.horizontalAdvance(text);
    const int h = metrics.height();
    if (w <= 0 || h <= 0)
        return false;

    const int stripWidth = int(theme.paddingRight * scale + (theme.paddingLeft * scale + w));
    // Fractions are summed before the cut: paddings of 5 and 5 at 1.5 around a height of 40 give
    // 7.5 + 7.5 + 40 = 55, where cutting each one first would give 54.
    const int stripHeight = int(theme.paddingBottom * scale + (theme.paddingTop * scale + h));
    textImage = QImage(stripWidth, stripHeight, QImage::Format_RGBA8888);
    // A new QImage starts with undefined pixels, so the strip is made transparent before text is
    // drawn on it.
    textImage.fill(QColor(0, 0, 0, 0));
    ThemePainting::setSeventyTwoDpi(textImage);
    {
        QPainter painter(&textImage);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setPen(QColor(theme.fontColor));
        painter.setFont(font);
        painter.drawText(theme.paddingLeft, h, text);
    }
    backgroundImage = QImage(500, 20, QImage::Format_RGB888);
    backgroundImage.fill(QColor(theme.backgroundColor));
    return true;
}
