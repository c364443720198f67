/*
 * Keeps picture paths in a list and announces a newly selected one through changeImage. A click in
 * the list, a call of moveToNext and the slide timer all lead to a selection change, and the slot
 * for that change alone emits the path. The on_ slots have no connect call here; Qt wires them by
 * name in setupUi.
 */
#include "overlays/SlidesSetup.h"
#include "core/TransitionsManager.h"

#include "ui_SlidesSetup.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <algorithm>

std::function<QStringList(const QString&, const QString&, const QString&)> SlidesSetup::pickFiles;

SlidesSetup::SlidesSetup(QString path, QWidget* parent) : QWidget(parent), ui(new Ui::SlidesSetup)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint);
    ui->listWidget->setMovement(QListView::Free);
    scanFolder(path);
    connect(&slideTimer, &QTimer::timeout, this, [this] { moveToNext(true); });

    // Filling the combo box would otherwise emit changeTransition for the first item and again for
    // the preset; the block lasts until the constructor returns.
    const QSignalBlocker quiet(ui->transitionComboBox);
    ui->transitionComboBox->addItem("None");
    for (const QString& name : TransitionsManager::instance()->transitions().keys())
        ui->transitionComboBox->addItem(name);
    const int fade = ui->transitionComboBox->findText("Fade.jpg");
    ui->transitionComboBox->setCurrentIndex(fade >= 0 ? fade : 0);
}

SlidesSetup::~SlidesSetup()
{
    delete ui;
}

QStringList SlidesSetup::pictureFiles(const QString& folder)
{
    QStringList names = QDir(folder).entryList({"*.png", "*.jpg", "*.jpeg"}, QDir::Files, QDir::NoSort);
    // Plain character-code order: upper case before lower case.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a < b; });
    return names;
}

void SlidesSetup::scanFolder(QString path)
{
    // The path is taken as that of a file in the wanted folder: "/a/b/c.png" scans "/a/b".
    const QDir dir = QFileInfo(path).absoluteDir();
    folderPath = dir.absolutePath();
    for (const QString& name : pictureFiles(folderPath))
        addEntry(dir.absoluteFilePath(name));
}

void SlidesSetup::addEntry(const QString& path)
{
    auto* item = new QListWidgetItem(QFileInfo(path).fileName(), ui->listWidget);
    item->setToolTip(path);
    item->setData(Qt::UserRole, path);
}

int SlidesSetup::stepRow(int current, int count, bool forward)
{
    // In a list of 5, forward from 4 gives 0 and backward from 0 gives 4; with no current row (-1)
    // the steps give 0 and 4.
    if (count <= 0)
        return -1;
    if (forward)
        return current + 1 >= count ? 0 : current + 1;
    return current <= 0 ? count - 1 : current - 1;
}

void SlidesSetup::moveToNext(bool forward)
{
    const int row = stepRow(ui->listWidget->currentRow(), ui->listWidget->count(), forward);
    // With a single, already selected entry the row stays the same, so no selection change and no
    // changeImage follow.
    if (row >= 0)
        ui->listWidget->setCurrentRow(row);
}

void SlidesSetup::on_listWidget_itemSelectionChanged()
{
    if (QListWidgetItem* item = ui->listWidget->currentItem())
        emit changeImage(item->data(Qt::UserRole).toString());
}

void SlidesSetup::on_cmdAdd_clicked()
{
    if (!pickFiles)
        return;
    for (const QString& path : pickFiles(tr("Select Image"), folderPath, tr("Image Files (*.png *.jpg)"))) {
        qDebug() << path;
        addEntry(path);
    }
}

void SlidesSetup::on_cmdPlay_clicked()
{
    turnPlay();
}

void SlidesSetup::turnPlay()
{
    if (playing) {
        slideTimer.stop();
        ui->cmdPlay->setText(tr("Play"));
        playing = false;
    } else {
        // Read only when the show starts; a new number of seconds counts from the next start.
        slideTimer.setInterval(ui->spSeconds->value() * 1000);
        slideTimer.start();
        ui->cmdPlay->setText(tr("Stop"));
        playing = true;
    }
}

void SlidesSetup::on_transitionComboBox_currentIndexChanged(int index)
{
    if (index >= 0)
        emit changeTransition(ui->transitionComboBox->itemText(index));
}

void SlidesSetup::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Backspace) {
        // takeItem hands ownership to the caller, hence the delete; the file on disk is untouched.
        if (QListWidgetItem* item = ui->listWidget->currentItem())
            delete ui->listWidget->takeItem(ui->listWidget->row(item));
    }
    QWidget::keyPressEvent(event);
}
