#pragma once
#include <QDialog>

namespace Ui {
class StreamingModeSelectDialog;
}
class SettingsManager;

// Picks the service whose page goes live, one large button each, and can
// keep the choice as the default so later presses of Live skip the dialog.
// Besides the services it offers Direct Streaming to one's own RTMP server.
class StreamingModeSelectDialog : public QDialog
{
    Q_OBJECT
public:
    explicit StreamingModeSelectDialog(QWidget* parent = nullptr);
    ~StreamingModeSelectDialog() override;

    // The mode of the last button clicked; before any click the stored default.
    int getSelectedMode() const { return selected; }
    bool isDefaultChecked() const;
    // Whether Live must show the dialog, given the modifiers held.
    bool mustAsk(Qt::KeyboardModifiers held) const;
    // The label of a mode's button; empty for a mode without one.
    static QString modeName(int mode);

public slots:
    void onSelect();

private:
    Ui::StreamingModeSelectDialog* ui;
    SettingsManager* settings;
    int selected = 0;
};
