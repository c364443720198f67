#pragma once
#include <QByteArray>
#include <QObject>
#include <QJsonObject>
#include <QString>

// Adds a theme or scene template that comes as one package file. The first
// three characters of the file's name tell the kind ("LT-", "SC-", "FB-",
// "ST-"), the rest names the theme's folder under the settings folder.
//
// A package is unpacked into a hidden temporary folder beside its target and
// moved into place only once every file of it is written, so a refused or
// broken package leaves nothing behind.
class ImportManager : public QObject
{
    Q_OBJECT
public:
    explicit ImportManager(QObject* parent = nullptr);

    // Asks for one package file and imports it. False when cancelled, when
    // the name has no known prefix, or when the package was refused (the
    // operator is told why).
    bool open();

    // Imports `fileName` by the prefix of its base name; the same outcomes as
    // open() after its file dialog.
    static bool importPackage(const QString& fileName);

    // A JSON package: each member of its top-level object is one file of
    // `folder`. Files of the folder that the package does not name are kept.
    static bool importFile(QString folder, QString fileName);
    // A scrolling-text theme: the file itself becomes "settings.json".
    static bool importScrollingTextFile(QString folder, QString fileName);

    // The target folder of a kind in the settings folder ("LOWER_THIRDS", ...),
    // empty for a base name with no known prefix.
    static QString kindFolder(const QString& baseName);
    // A name that may become one file or folder inside a theme folder.
    static bool isSafeName(const QString& name);
    // The PNG bytes of a "data:image/png;base64," address; empty, with the
    // reason in `why`, when the prefix, the Base64 or the PNG signature is wrong.
    static QByteArray decodePngDataUrl(const QString& value, QString* why);
    // Members of a JSON text's top-level object as written, duplicates
    // included (the parsed object keeps only one of each name).
    static int countTopLevelMembers(const QByteArray& json);

    // Larger files are refused unread.
    static constexpr qint64 kMaxPackageBytes = 64 * 1024 * 1024;

private:
    static bool refuse(const QString& fileName, const QString& why);
    // Moves every file of `staged` into `folder` (made when missing),
    // replacing files of the same name.
    static bool moveIntoPlace(const QString& staged, const QString& folder, QString* why);
    static bool readPackage(const QString& fileName, QByteArray* bytes, QString* why);
    // Reads the file and parses it as one JSON object; `what` names the
    // object in the refusal.
    static bool readJsonObject(const QString& fileName, const QString& what, QByteArray* text,
                               QJsonObject* object, QString* why);
};
