/*
 * Builds six MOWidget slots in a grid and polls their audio levels with one timer. init() creates
 * the slots first and the timer after them; from then on setVisible() and the show and hide events
 * start and stop the timer, and each tick goes through updateAudioLevels() to every slot.
 */
#include "overlays/MOContainer.h"
#include "overlays/MOWidget.h"
#include "ui_MOContainer.h"

#include <QTimer>

namespace {
const char* const kHelpUrl = "https://help.tarnelo.com/advanced-usage/media-overlays/";
}

MOContainer::MOContainer(QWidget* parent) : QWidget(parent), ui(new Ui::MOContainer)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_StyledBackground, true);
    init();
    ui->lblHelp->setText(QString("<a href=\"%1\" style=\"color: white;\">about Media Overlays &raquo;</a>").arg(kHelpUrl));
    ui->lblHelp->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                         | Qt::LinksAccessibleByKeyboard);
    ui->lblHelp->setOpenExternalLinks(true);
}

MOContainer::~MOContainer() = default;

void MOContainer::init()
{
    addNewWidget("1", 0, 0);
    addNewWidget("2", 0, 1);
    addNewWidget("3", 0, 2);
    addNewWidget("4", 1, 0);
    addNewWidget("5", 1, 1);
    addNewWidget("6", 1, 2);
    levelTimer = new QTimer(this);
    connect(levelTimer, &QTimer::timeout, this, &MOContainer::updateAudioLevels);
}

void MOContainer::addNewWidget(QString name, int row, int column)
{
    // Made without a parent; the grid layout hands it to the widget it manages, which then owns
    // and deletes it. The name also picks the slot's settings group and its Alt shortcut.
    auto* slot = new MOWidget(name, nullptr);
    slotList.append(slot);
    ui->gridLayout->addWidget(slot, row, column);
}

void MOContainer::setShortcuts(QWidget* window)
{
    for (MOWidget* slot : qAsConst(slotList))
        slot->setShortcut(window);
}

void MOContainer::setVisible(bool visible)
{
    QWidget::setVisible(visible);
    if (!levelTimer)
        return;
    if (visible)
        levelTimer->start(100);
    else
        levelTimer->stop();
}

void MOContainer::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A running timer is left alone, since start() would begin its 100 ms interval anew.
    if (levelTimer && !levelTimer->isActive())
        levelTimer->start(100);
}

void MOContainer::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (levelTimer)
        levelTimer->stop();
}

bool MOContainer::levelsRunning() const
{
    return levelTimer && levelTimer->isActive();
}

void MOContainer::updateAudioLevels()
{
    for (MOWidget* slot : qAsConst(slotList))
        slot->updateAudioLevels();
}
