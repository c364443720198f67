#pragma once
#include <QFileDialog>
#include <QRectF>
#include <QString>

// Text form of a rectangle: "x;y;w;h", empty for an empty rectangle.
QString RectFToString(QRectF r);
QRectF RectFFromString(QString s);

// A new random uuid without braces (36 characters).
QString createUuid();

QFileDialog::Options getFileDialogOption();

void makeFoto(int);
