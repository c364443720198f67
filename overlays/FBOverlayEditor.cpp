/*
 * Lets the user pick a reactions-overlay theme, previews it with made-up counts and puts it over
 * the live picture with the real ones. readTheme turns a theme folder into a background path and a
 * list of items, and themeCache keeps the result by name. togglePlay copies the chosen theme into
 * shownTheme and shownBackground, which onFBStat repaints at each statistics signal. drawByMapping
 * paints the numbers for both the preview and the live overlay.
 */
#include "overlays/FBOverlayEditor.h"
#include "core/IManager.h"
#include "core/MainScene.h"
#include "live/FBStat.h"
#include "overlays/OverlayResources.h"
#include "overlays/ThemeFolder.h"
#include "overlays/ThemePainting.h"
#include "ui_FBOverlayEditor.h"

#include <QFontMetrics>
#include <QJsonObject>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QtDebug>

namespace {

ThemeFolder folders()
{
    return ThemeFolder("FBoverlays", "FBOVERLAYS", "reactions-overlay");
}

// Whole JSON numbers only; anything else is the default.
int wholeNumber(const QJsonValue& v, int fallback)
{
    // 12 is taken as 12, while 12.5 and the string "12" both give the fallback.
    if (!v.isDouble())
        return fallback;
    const double d = v.toDouble();
    return d == double(int(d)) ? int(d) : fallback;
}

const char* const helpSite = "https://help.zentrovia.app";

} // namespace

FBOverlayEditor::FBOverlayEditor(QWidget* parent) : QWidget(parent), ui(new Ui::FBOverlayEditor)
{
    initOverlayResources();
    ui->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    ui->cmdRefresh->setText(QString());
    ui->cmdRefresh->setStyleSheet("QPushButton {border:none;}");
    ui->cmdRefresh->setIcon(QIcon(":refresh"));
    ui->cmdRefresh->setIconSize(QSize(10, 10));
    ui->cmdRefresh->setMaximumSize(10, 10);
    ui->cmdRefresh->setCursor(Qt::PointingHandCursor);
    ui->cmdRefresh->setToolTip("Refresh list");
    ui->lblShortcut->setText("(shortcut: Alt+F)");
    ui->lblHelp->setText(QString("<a href=\"%1/basic-usage/facebook-voting/\" style=\"color:white;\">"
                                 "about FB Overlay</a>")
                             .arg(helpSite));
    ui->lblHelp->setTextFormat(Qt::RichText);
    ui->lblHelp->setOpenExternalLinks(true);
    ui->lblHelp->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard
                                         | Qt::TextSelectableByMouse);
    connect(ui->cmdRefresh, &QPushButton::clicked, this, &FBOverlayEditor::onRefreshThemes);
    connect(ui->cbThemes, &QComboBox::currentTextChanged, this, [this](const QString& name) {
        // Clearing the list during a refresh reports an empty name, for which no theme should be
        // loaded.
        if (!name.isEmpty())
            drawPreview(getSelectedTheme());
    });
    if (MainScene* scene = global_manager ? global_manager->getMainScene() : nullptr)
        connect(this, &FBOverlayEditor::fbOverlayChanged, scene, &MainScene::setOverlayImage);
    else
        qDebug() << "Reactions overlay editor: no compositor to connect to";
}

FBOverlayEditor::~FBOverlayEditor() = default;

void FBOverlayEditor::init()
{
    loadData();
}

void FBOverlayEditor::loadData()
{
    // addItems appends, so init is meant to run once; a second call would list the themes twice.
    ui->cbThemes->addItems(getThemesList());
    drawPreview(getSelectedTheme());
}

void FBOverlayEditor::setShortcut(QString keySequence, QWidget* parent)
{
    shortcut = new QShortcut(QKeySequence(keySequence), parent);
    // Application-wide, so the key works whichever of the program's windows has the focus. It
    // clicks the button rather than calling togglePlay, so a disabled button blocks the key too.
    shortcut->setContext(Qt::ApplicationShortcut);
    connect(shortcut, &QShortcut::activated, ui->cmdShow, &QPushButton::click);
}

void FBOverlayEditor::setFBStat(FBStat* s)
{
    stat = s;
    if (stat)
        connect(stat, &LiveStat::newLiveStat, this, &FBOverlayEditor::onFBStat);
}

FBOverlayTheme FBOverlayEditor::getSelectedTheme()
{
    const QString name = ui->cbThemes->currentText();
    if (!themeCache.contains(name))
        loadTheme(name);
    return themeCache.value(name);
}

// Connected by its name when setupUi runs; renaming the button or this slot alone would break the
// link without a compile error.
void FBOverlayEditor::on_cmdShow_clicked()
{
    togglePlay();
}

void FBOverlayEditor::togglePlay()
{
    if (shown) {
        shown = false;
        // An empty image tells the receiver to show no overlay.
        emit fbOverlayChanged(QImage());
        return;
    }
    // Theme and background are copied here, so picking another theme in the list changes the
    // preview but not the overlay on show. shown must be set before onFBStat, which otherwise
    // returns at once.
    shownTheme = getSelectedTheme();
    shownBackground = QImage(shownTheme.background);
    shown = true;
    onFBStat();
}

void FBOverlayEditor::onFBStat()
{
    if (!shown)
        return;
    // Each update paints on a fresh copy, otherwise new numbers would land on top of the old ones.
    // Without statistics the counts are empty and only the background appears.
    QImage picture = shownBackground.copy();
    drawByMapping(picture, shownTheme.items, stat ? stat->counters() : QMap<QString, int>());
    // The picture goes out flipped top to bottom, as four bytes per pixel in the order R, G, B, A.
    // A background that did not load gives a null image, the same signal as hiding.
    emit fbOverlayChanged(picture.mirrored(false, true).convertToFormat(QImage::Format_RGBA8888));
}

void FBOverlayEditor::onRefreshThemes()
{
    // Read before clear, which resets the index to -1. The selection is restored by position, not
    // by name.
    const int index = ui->cbThemes->currentIndex();
    ui->cbThemes->clear();
    ui->cbThemes->addItems(getThemesList());
    ui->cbThemes->setCurrentIndex(index);
}

QMap<QString, int> FBOverlayEditor::demoCounts()
{
    return {{"LIKE", 3500}, {"LOVE", 180}, {"WOW", 480}, {"HAHA", 500}, {"SAD", 2}, {"ANGRY", 1}};
}

void FBOverlayEditor::drawPreview(FBOverlayTheme th)
{
    QImage picture(th.background);
    drawByMapping(picture, th.items, demoCounts());
    // drawByMapping leaves a null image alone, so a missing background is still seen here and
    // empties the preview. Otherwise the height follows the width: 1280x720 becomes 320x180.
    if (picture.isNull()) {
        ui->preview->setPixmap(QPixmap());
        ui->preview->clear();
        return;
    }
    ui->preview->setPixmap(QPixmap::fromImage(picture.scaledToWidth(320, Qt::SmoothTransformation)));
}

// ---- themes ----

QStringList FBOverlayEditor::getThemesList()
{
    return folders().list();
}

void FBOverlayEditor::loadTheme(QString name)
{
    themeCache.insert(name, readTheme(name));
}

FBOverlayTheme FBOverlayEditor::readTheme(const QString& name)
{
    FBOverlayTheme theme;
    const QString folder = folders().find(name);
    QJsonObject settings;
    if (folder.isEmpty()) {
        // An unknown name is only logged; the caller gets a theme with no background and no items.
        qCritical().noquote() << QString("Can't open settings for theme \"%1\"").arg(name);
    } else {
        theme.background = folder + "/background.png";
        settings = ThemeFolder::readSettings(folder, name);
    }
    // QJsonObject keeps its keys sorted.
    for (auto it = settings.begin(); it != settings.end(); ++it) {
        // A value that is not an object reads as an empty one, so its item gets the defaults
        // throughout.
        const QJsonObject o = it.value().toObject();
        FBItemTheme item;
        item.name = it.key();
        item.x = wholeNumber(o.value("x"), 0);
        item.y = wholeNumber(o.value("y"), 0);
        item.color = o.value("color").toString();
        item.fontSize = wholeNumber(o.value("font-size"), 0);
        item.fontFamily = o.value("font-family").toString();
        item.italic = o.value("italic").toBool(false);
        item.bold = o.value("bold").toBool(false);
        theme.items.append(item);
    }
    return theme;
}

void FBOverlayEditor::drawByMapping(QImage& image, QList<FBItemTheme> items, QMap<QString, int> counts)
{
    if (image.isNull())
        return;
    ThemePainting::makePaintable(image);
    // Set before the painter opens, because font metrics depend on the resolution; at 72 dpi one
    // point is one pixel.
    ThemePainting::setSeventyTwoDpi(image);
    QPainter painter(&image);
    for (const FBItemTheme& item : items) {
        const int count = counts.value(item.name, 0);
        // A counter that is zero or absent from counts paints nothing, not even a 0.
        if (count == 0)
            continue;
        const QString text = QString::asprintf("%d", count);
        painter.setFont(ThemePainting::themeFont(item.fontFamily, item.fontSize, item.italic, item.bold));
        painter.setPen(QColor(item.color));
        const QFontMetrics fm = painter.fontMetrics();
        // Centres the number in a field five digits wide. If "99999" measures 50 and the text 20,
        // it moves right by 15; a text wider than the field moves left.
        const int offset = int((fm.boundingRect("99999").width() - fm.boundingRect(text).width()) * 0.5);
        const int x = item.x + offset;
        // drawText wants the baseline, so the ascent is added to the top edge and half the line
        // spacing beyond the font size is taken off. With y 100, ascent 19, spacing 24 and size 20
        // the result is 117.
        const int y = int((item.y + fm.ascent()) + (fm.lineSpacing() - item.fontSize) * -0.5);
        painter.drawText(x, y, text);
    }
}
