#pragma once
#include <QWidget>

namespace Ui {
class ChromaSettings;
}
struct ChromaParams;

// The floating panel that edits one source's chroma key: on/off, the two
// thresholds and the background picture. Opening it switches the key on and
// hands over the transparent background.
class ChromaSettings : public QWidget
{
    Q_OBJECT
public:
    static const char* const kHelpPage;

    explicit ChromaSettings(ChromaParams* params, QWidget* parent = nullptr);
    ~ChromaSettings() override;

    Ui::ChromaSettings* form() const { return ui; }

    void setupSlidersValues();

public slots:
    void onSliderChange(int);
    void onChangeParams();
    void on_cmdRun_clicked(bool checked);
    void on_cmdBkg_clicked();

private:
    Ui::ChromaSettings* ui;
    ChromaParams* params;
};
