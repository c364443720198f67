/*
 * Converts the configuration to and from one JSON object and works out which logo and position to
 * show for it.
 */
#include "app/ConfigDocument.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonParseError>

QByteArray ConfigDocument::toJson() const
{
    // These keys are the file format: fromJson reads the same five, so a rename here must be made
    // there too.
    QJsonObject o;
    o["panel"] = panel;
    o["background"] = background;
    o["logo"] = logo;
    o["logopos"] = logoPosition;
    o["logopercent"] = logoPercent;
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

bool ConfigDocument::fromJson(const QByteArray& text, ConfigDocument* doc, QString* error)
{
    QJsonParseError parse;
    const QJsonDocument json = QJsonDocument::fromJson(text, &parse);
    // A JSON array parses without error but also fails here, and then gets the message without a
    // reason.
    if (!json.isObject()) {
        if (error)
            *error = parse.error != QJsonParseError::NoError
                         ? QCoreApplication::translate("MainWindow", "The file is not a configuration: %1")
                               .arg(parse.errorString())
                         : QCoreApplication::translate("MainWindow", "The file is not a configuration.");
        return false;
    }
    const QJsonObject o = json.object();
    ConfigDocument d;
    d.panel = o.value("panel").toObject();
    d.background = o.value("background").toString();
    d.logo = o.value("logo").toString();
    d.logoPosition = o.value("logopos").toString();
    d.logoPercent = o.value("logopercent").toInt();
    if (doc)
        *doc = d;
    return true;
}

QString ConfigDocument::logoToShow() const
{
    // Must test the same condition as positionToShow: a logo "a.png" with an empty position gives
    // "---" here and "hidden" there.
    return logo.isEmpty() || logoPosition.isEmpty() ? QString("---") : logo;
}

QString ConfigDocument::positionToShow() const
{
    return logo.isEmpty() || logoPosition.isEmpty() ? QString("hidden") : logoPosition;
}
