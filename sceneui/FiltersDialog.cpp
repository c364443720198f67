/*
 * Builds a fixed colour matrix for each look and sets it on the slot when its button is clicked.
 * The looks do not add up, since each click sets a whole new matrix.
 */
#include "sceneui/FiltersDialog.h"
#include "core/SceneSlot.h"
#include "ui_FiltersDialog.h"

namespace {
// Rows give output red, green and blue; alpha passes unchanged.
QMatrix4x4 fromRows(const float (&r)[3], const float (&g)[3], const float (&b)[3])
{
    // QMatrix4x4 takes its values row by row, so each row weighs the input red, green and blue for
    // one output. Under sepia, pure red (1, 0, 0) becomes (0.393, 0.349, 0.272).
    return QMatrix4x4(r[0], r[1], r[2], 0.0f, //
                      g[0], g[1], g[2], 0.0f, //
                      b[0], b[1], b[2], 0.0f, //
                      0.0f, 0.0f, 0.0f, 1.0f);
}

// Vintage borrows these rows from sepia and polaroid, so changing one alters two looks.
const float kSepiaBlue[3] = {0.272f, 0.534f, 0.131f};
const float kPolaroidRed[3] = {1.438f, -0.062f, -0.062f};
const float kPolaroidGreen[3] = {-0.122f, 1.378f, -0.122f};
}

FiltersDialog::FiltersDialog(SceneSlot* s, QWidget* parent) : QWidget(parent), ui(new Ui::FiltersDialog), slot(s)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_StyledBackground, true);
}

FiltersDialog::~FiltersDialog()
{
    delete ui;
}

QMatrix4x4 FiltersDialog::blackWhite()
{
    // The weights add up to 1, so greys and white keep their brightness.
    const float luma[3] = {0.299f, 0.587f, 0.114f};
    return fromRows(luma, luma, luma);
}

QMatrix4x4 FiltersDialog::sepia()
{
    // White comes out as (1.351, 1.203, 0.937); the matrix itself does not limit values above 1.
    const float red[3] = {0.393f, 0.769f, 0.189f};
    const float green[3] = {0.349f, 0.686f, 0.168f};
    return fromRows(red, green, kSepiaBlue);
}

QMatrix4x4 FiltersDialog::polaroid()
{
    const float blue[3] = {-0.016f, -0.016f, 1.483f};
    return fromRows(kPolaroidRed, kPolaroidGreen, blue);
}

QMatrix4x4 FiltersDialog::vintage()
{
    return fromRows(kPolaroidRed, kPolaroidGreen, kSepiaBlue);
}

void FiltersDialog::on_pbBW_clicked()
{
    if (slot)
        slot->setColorMatrix(blackWhite());
}

void FiltersDialog::on_pbSepia_clicked()
{
    if (slot)
        slot->setColorMatrix(sepia());
}

void FiltersDialog::on_pbNone_clicked()
{
    // A default QMatrix4x4 is the identity, which leaves colours unchanged.
    if (slot)
        slot->setColorMatrix(QMatrix4x4());
}

void FiltersDialog::on_pbPolaroid_clicked()
{
    if (slot)
        slot->setColorMatrix(polaroid());
}

void FiltersDialog::on_pbVintage_clicked()
{
    if (slot)
        slot->setColorMatrix(vintage());
}
