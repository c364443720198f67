#pragma once
#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

class Scene;

// The saved form of the scene set ("last_scene.txt", and "panel" of a
// configuration export): {"scenes": [one object per scene]}. Each scene
// writes its own object (Scene::saveState); this class writes and reads the
// outer object and turns odd input into what the restore can act on.
class SceneLayoutDocument
{
public:
    // One slot entry as read back.
    struct SlotState
    {
        bool hasSource = false; // false: the slot stays empty
        QString type;
        QString name;
        QJsonValue ainfo;
        QRectF crop; // empty: no crop; never one that is not finite or leaves the area
    };

    // One scene entry as read back; the options keep the scene's defaults
    // unless the entry has them.
    struct SceneState
    {
        QString schema;
        bool hasShowBorder = false;
        bool showBorder = true;
        bool hasMediaAutoStart = false;
        bool mediaAutoStart = false;
        bool transitionEnabled = false; // the entry has "transition"
        QString transition;
        QList<SlotState> slotStates;
    };

    // {"scenes": [...]} in the given order.
    static QJsonObject write(const QList<Scene*>& scenes);
    // Indented JSON, UTF-8.
    static QByteArray toJson(const QJsonObject& document);
    // Truncates and writes the file; false, with a log line, when it cannot.
    static bool writeFile(const QString& path, const QJsonObject& document);
    // The top-level object of the file; an empty object when the file cannot
    // be opened or parsed (a log line says which).
    static QJsonObject readFile(const QString& path);
    // The scene entries to restore, in order. An entry whose "schema" is
    // missing or names no file is left out.
    static QList<SceneState> read(const QJsonObject& document);

    // Whether a slot's source comes back on restore, and the info to insert
    // it with: cameras when listed in `cameras`, pictures and movies when
    // their file exists, screens when `windowShows` says the window number
    // still gives a picture; never anything else. A source that does not come
    // back is named in the engine log.
    static bool admitSource(const SlotState& slot, const QStringList& cameras,
                            const std::function<bool(unsigned window)>& windowShows, QVariant* info);
};
