#pragma once
#include <QMatrix4x4>
#include <QPointer>
#include <QWidget>

namespace Ui {
class FiltersDialog;
}
class SceneSlot;

// Five fixed colour treatments for a slot; a click replaces the slot's colour
// matrix at once and the window stays open.
class FiltersDialog : public QWidget
{
    Q_OBJECT
public:
    explicit FiltersDialog(SceneSlot* slot, QWidget* parent = nullptr);
    ~FiltersDialog() override;

    Ui::FiltersDialog* form() const { return ui; }

    static QMatrix4x4 blackWhite();
    static QMatrix4x4 sepia();
    static QMatrix4x4 polaroid();
    static QMatrix4x4 vintage();

public slots:
    void on_pbBW_clicked();
    void on_pbSepia_clicked();
    void on_pbNone_clicked();
    void on_pbPolaroid_clicked();
    void on_pbVintage_clicked();

private:
    Ui::FiltersDialog* ui;
    // The window may outlive its scene: clicks then change nothing.
    QPointer<SceneSlot> slot;
};
