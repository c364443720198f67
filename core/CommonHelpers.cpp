/*
 * Small helpers that turn rectangles into text and back, make ids and supply default file dialog
 * options.
 */
#include "core/CommonHelpers.h"

#include <QDebug>
#include <QStringList>
#include <QUuid>

QString RectFToString(QRectF r)
{
    QString text;
    if (r.width() > 0 && r.height() > 0)
        text = QString("%1;%2;%3;%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    qDebug() << "RectFTOString" << text << r;
    return text;
}

QRectF RectFFromString(QString s)
{
    const QStringList parts = s.split(";", Qt::KeepEmptyParts);
    // Empty text splits into one part, so the text of an empty rectangle reads back as 0, 0, 0, 0.
    if (parts.size() != 4)
        return QRectF(0, 0, 0, 0);
    return QRectF(parts[0].toFloat(), parts[1].toFloat(), parts[2].toFloat(), parts[3].toFloat());
}

QString createUuid()
{
    const QString s = QUuid::createUuid().toString();
    return s.mid(1, s.length() - 2);
}

QFileDialog::Options getFileDialogOption()
{
    return QFileDialog::Options();
}

void makeFoto(int) {}
