/*
 * Offers one button for each streaming mode and remembers the choice when the default box is
 * ticked. The constructor loads the stored default and builds the buttons; a click runs onSelect,
 * which stores or clears the default and accepts the dialog. mustAsk lets a caller use the stored
 * choice without showing the dialog, so it relies on the state the constructor has set up.
 */
#include "live/StreamingModeSelectDialog.h"
#include "core/SettingsManager.h"
#include "core/StreamingMode.h"
#include "live/ServicePages.h"

#include "ui_StreamingModeSelectDialog.h"

#include <QPushButton>

StreamingModeSelectDialog::StreamingModeSelectDialog(QWidget* parent)
    : QDialog(parent), ui(new Ui::StreamingModeSelectDialog), settings(new SettingsManager("STREAMING_MODE", QString(), this))
{
    ui->setupUi(this);
    const int stored = settings->getIntValue("DEFAULT_MODE");
    // A negative value counts as no default, the same as 0.
    selected = stored < 0 ? 0 : stored;
    // A stored default ticks the box at the start, and mustAsk needs that tick to skip the dialog.
    if (selected != 0)
        ui->useDefaultCheckBox->setChecked(true);

    bool anyUnset = false;
    for (int mode : {0, 1, 5, 6}) {
        const QString name = modeName(mode);
        if (name.isEmpty())
            continue;
        auto* button = new QPushButton(name, this);
        button->setObjectName(QString("mode%1").arg(mode));
        // onSelect serves all the buttons and reads the mode back from this property of the
        // sender.
        button->setProperty("streamingMode", mode);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        button->setCursor(Qt::PointingHandCursor);
        if (mode == 1)
            button->setStyleSheet("color:white;font-size:16px;background-color:#2D4586;");
        else if (mode == 5)
            button->setStyleSheet("color:white;font-size:14px;background-color: #393A3C;");
        if (!ServicePages::isConfigured(mode)) {
            button->setEnabled(false);
            button->setToolTip(tr("The page address of this service is not set"));
            anyUnset = true;
        }
        // Two-line names keep both lines when the dialog is small.
        button->setMinimumHeight(button->sizeHint().height());
        connect(button, &QPushButton::clicked, this, &StreamingModeSelectDialog::onSelect);
        ui->verticalLayout->addWidget(button);
        ui->verticalLayout->addSpacing(15);
    }
    ui->lblPagesNote->setText(anyUnset ? tr("A service without its page address set in the settings file (group "
                                            "\"ServicePages\") cannot be chosen; Direct Streaming needs none.")
                                       : QString());
    ui->lblPagesNote->setVisible(anyUnset);
}

StreamingModeSelectDialog::~StreamingModeSelectDialog()
{
    delete ui;
}

QString StreamingModeSelectDialog::modeName(int mode)
{
    if (mode == ServicePages::Direct)
        return tr("Direct Streaming\n(your own RTMP server)");
    return getStreamingModeName(static_cast<StreamingMode>(mode));
}

bool StreamingModeSelectDialog::isDefaultChecked() const
{
    return ui->useDefaultCheckBox->isChecked();
}

// The modifiers must be exactly Ctrl to force the dialog: Ctrl with Shift does not count.
bool StreamingModeSelectDialog::mustAsk(Qt::KeyboardModifiers held) const
{
    // Ctrl stands for the Command key here.
    return held == Qt::ControlModifier || selected == 0 || !isDefaultChecked();
}

void StreamingModeSelectDialog::onSelect()
{
    // Called directly instead of by a button's signal, there is no sender and the mode is 0.
    const int mode = sender() ? sender()->property("streamingMode").toInt() : 0;
    // Choosing with the box unticked writes 0, which clears an earlier default, so the next dialog
    // starts without one.
    settings->setValue("DEFAULT_MODE", isDefaultChecked() ? mode : 0);
    // Set before accept, so slots that answer the accepted signal already read the new mode.
    selected = mode;
    accept();
}
