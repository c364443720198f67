/*
 * Turns a set of scenes into a JSON document and back into plain state records. Saving runs from
 * write(), which gathers each scene's own object, through toJson() to the file; loading runs from
 * readFile() through read(), which drops or neutralises entries it cannot use. Nothing here
 * changes a scene: Scene::restoreState() applies the records, and admitSource() answers whether
 * one slot's source may return, using the camera list and window check its caller supplies. No
 * state is kept between calls.
 */
#include "core/SceneLayoutDocument.h"
#include "core/CommonHelpers.h"
#include "core/IManager.h"
#include "core/Scene.h"
#include "core/SlotGeometry.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

QJsonObject SceneLayoutDocument::write(const QList<Scene*>& scenes)
{
    QJsonArray list;
    for (Scene* scene : scenes)
        list.append(scene->saveState());
    QJsonObject document;
    document["scenes"] = list;
    return document;
}

QByteArray SceneLayoutDocument::toJson(const QJsonObject& document)
{
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

bool SceneLayoutDocument::writeFile(const QString& path, const QJsonObject& document)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qDebug() << "SCENE LAYOUT NOT WRITTEN:" << path << file.errorString();
        return false;
    }
    const QByteArray bytes = toJson(document);
    // A short count fails as well as the -1 of an error, since part of a document would not parse.
    if (file.write(bytes) != bytes.size()) {
        qDebug() << "SCENE LAYOUT NOT WRITTEN:" << path << file.errorString();
        return false;
    }
    return true;
}

QJsonObject SceneLayoutDocument::readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qDebug() << "SCENE LAYOUT NOT READ:" << path << file.errorString();
        return QJsonObject();
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        qDebug() << "SCENE LAYOUT NOT PARSED:" << path << error.errorString();
    // After a parse error the document is null and object() gives an empty object. A file whose
    // top level is an array ends the same way, but without a log line.
    return document.object();
}

static void engineLog(const QString& text)
{
    qDebug() << text;
    if (global_manager)
        global_manager->logger_str(text);
}

static SceneLayoutDocument::SlotState readSlot(const QJsonObject& entry)
{
    SceneLayoutDocument::SlotState slot;
    // An empty slot is saved as null, which toObject() turns into an empty object, so it returns
    // with hasSource false.
    const QJsonObject source = entry.value("videosource").toObject();
    if (source.isEmpty())
        return slot;
    slot.hasSource = true;
    slot.type = source.value("type").toString();
    slot.name = source.value("name").toString();
    slot.ainfo = source.value("ainfo");
    // A crop the slot could not show would leave its picture blank while
    // its sound plays: the slot comes back without one.
    const QString crop = entry.value("crop").toString();
    slot.crop = RectFFromString(crop);
    // The finite test must stand apart: a NaN width fails "> 0" and would slip past the area test.
    // A crop without width or height skips that test because it means no crop.
    if (!SlotGeometry::isFinite(slot.crop)
        || (slot.crop.width() > 0 && slot.crop.height() > 0 && !SlotGeometry::insideArea(slot.crop))) {
        engineLog("RESTORE - CROP REFUSED: " + crop + " " + slot.name);
        slot.crop = QRectF();
    }
    return slot;
}

QList<SceneLayoutDocument::SceneState> SceneLayoutDocument::read(const QJsonObject& document)
{
    QList<SceneState> scenes;
    const QJsonArray list = document.value("scenes").toArray();
    for (const QJsonValue& value : list) {
        const QJsonObject entry = value.toObject();
        SceneState scene;
        scene.schema = entry.value("schema").toString();
        // A skipped entry leaves no gap, so positions in the result can differ from those in the
        // document.
        if (!entry.contains("schema") || !QFile::exists(scene.schema))
            continue;
        scene.hasShowBorder = entry.contains("show_border");
        if (scene.hasShowBorder)
            scene.showBorder = entry.value("show_border").toBool();
        scene.hasMediaAutoStart = entry.contains("media_auto_start");
        if (scene.hasMediaAutoStart)
            scene.mediaAutoStart = entry.value("media_auto_start").toBool();
        // The key's presence alone is the switch; Scene::saveState() writes it only while the
        // transition is enabled.
        scene.transitionEnabled = entry.contains("transition");
        scene.transition = entry.value("transition").toString();
        // Empty slots are appended too, because restoreState() pairs records with scene slots by
        // index.
        for (const QJsonValue& slot : entry.value("slots").toArray())
            scene.slotStates.append(readSlot(slot.toObject()));
        scenes.append(scene);
    }
    return scenes;
}

bool SceneLayoutDocument::admitSource(const SlotState& slot, const QStringList& cameras,
                                      const std::function<bool(unsigned)>& windowShows, QVariant* info)
{
    if (!slot.hasSource)
        return false;
    const QString& type = slot.type;
    if (type == "CAM" || type == "IMAGE" || type == "VIDEO") {
        const bool found = type == "CAM" ? cameras.contains(slot.name) : QFile::exists(slot.name);
        if (!found) {
            engineLog(type == "CAM" ? "RESTORE - NOT FOUND CAM:" + slot.name
                                    : "RESTORE - NOT FOUND " + type + ": " + slot.name);
            return false;
        }
        *info = slot.ainfo.toString();
        return true;
    }
    if (type == "SCREEN") {
        // JSON numbers are doubles, and converting a negative one straight to unsigned is
        // undefined. Through qint64 it wraps: -1 becomes 4294967295. A value that is not a number
        // gives 0.
        const unsigned window = unsigned(qint64(slot.ainfo.toDouble(0)));
        if (!windowShows || !windowShows(window)) {
            engineLog("RESTORE - NOT FOUND WINDOW");
            return false;
        }
        *info = window;
        return true;
    }
    return false;
}
