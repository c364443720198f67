/*
 * Unpacks a theme package chosen by the operator into a folder under the settings folder. open()
 * hands the file to importPackage(), which picks the target from the name's prefix and goes on to
 * importFile() or, for scrolling text, importScrollingTextFile(). Both take the same path:
 * readJsonObject() loads and parses, makeStaging() and writeFile() build the files in a temporary
 * folder, and moveIntoPlace() renames them to their target, in that order. Failures on this path
 * end in refuse(), which logs and tells the operator.
 */
#include "overlays/ImportManager.h"
#include "core/IManager.h"
#include "core/UserFolders.h"
#include "sceneui/SceneUiShell.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMap>
#include <QTemporaryDir>
#include <filesystem>
#include <memory>
#include <system_error>

namespace {
const char kPngDataUrlHead[] = "data:image/png;base64,";
const char kPngSignature[] = "\x89PNG\r\n\x1a\n";

// Maps a prefix to its folder for the normal and for the square work size. Only scene templates
// have a square folder of their own; the other kinds name the same folder twice.
struct Kind
{
    const char* prefix;
    const char* folder;
    const char* squareFolder;
};
// Tested in this order; the first prefix that matches decides.
const Kind kKinds[] = {
    {"LT-", "LOWER_THIRDS", "LOWER_THIRDS"},
    {"SC-", "SCENES", "SCENES_SQ"},
    {"FB-", "FBOVERLAYS", "FBOVERLAYS"},
    {"ST-", "SCROLL_TEXT", "SCROLL_TEXT"},
};

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = f.write(bytes) == bytes.size();
    // Closing flushes what write() only buffered, so a full disk may show up here first and the
    // error is tested after it.
    f.close();
    return written && f.error() == QFileDevice::NoError;
}

// A hidden staging folder beside the theme folder, so that the final move
// stays on one file system.
std::unique_ptr<QTemporaryDir> makeStaging(const QString& folder, QString* why)
{
    const QString parent = QFileInfo(folder).absolutePath();
    if (!QDir().mkpath(parent)) {
        *why = "cannot create " + parent;
        return nullptr;
    }
    // The folder lives as long as the returned object, whose destructor deletes what is still in
    // it, so a caller that returns early needs no clean-up of its own.
    auto staging = std::make_unique<QTemporaryDir>(parent + "/.import-XXXXXX");
    if (!staging->isValid()) {
        *why = "cannot create a temporary folder in " + parent;
        return nullptr;
    }
    return staging;
}
} // namespace

ImportManager::ImportManager(QObject* parent) : QObject(parent) {}

bool ImportManager::open()
{
    const QString file =
        SceneUiShell::openFileName(nullptr, tr("Select file"), getDownloadsDir(),
                                   "Zentrovia Files (SC-*.json LT-*.json ST-*.json FB-*.json)");
    if (file.isEmpty())
        return false;
    return importPackage(file);
}

QString ImportManager::kindFolder(const QString& baseName)
{
    const bool square = global_manager && global_manager->isSQWorksize();
    for (const Kind& k : kKinds) {
        if (baseName.startsWith(k.prefix, Qt::CaseSensitive))
            return square ? k.squareFolder : k.folder;
    }
    return QString();
}

bool ImportManager::importPackage(const QString& fileName)
{
    // baseName() stops at the first dot, so "LT-Blue.v2.json" gives "LT-Blue" and, once the three
    // prefix characters are cut, the theme "Blue".
    const QString base = QFileInfo(fileName).baseName();
    const QString kind = kindFolder(base);
    if (kind.isEmpty())
        return refuse(fileName, tr("the name does not start with SC-, LT-, ST- or FB-"));
    const QString theme = base.mid(3);
    // "LT-.json" leaves an empty theme name, which would make the kind's own folder the target.
    if (!isSafeName(theme))
        return refuse(fileName, tr("\"%1\" cannot name a theme folder").arg(theme));
    const QString folder = getSettingsDir() + "/" + kind + "/" + theme;
    if (base.startsWith("ST-"))
        return importScrollingTextFile(folder, fileName);
    return importFile(folder, fileName);
}

bool ImportManager::isSafeName(const QString& name)
{
    // Separators and ".." could lead out of the theme folder, and a leading dot would make a
    // hidden entry. The test for ".." matches anywhere, so "a..b" is refused too.
    if (name.isEmpty() || name.startsWith('.') || name.contains("..") || name.contains('/')
        || name.contains('\\'))
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

QByteArray ImportManager::decodePngDataUrl(const QString& value, QString* why)
{
    if (!value.startsWith(kPngDataUrlHead)) {
        *why = "not a PNG data address";
        return QByteArray();
    }
    // sizeof counts the literal's closing zero byte, so 23 - 1 = 22 is where the Base64 text
    // starts.
    const QByteArray data = value.mid(int(sizeof(kPngDataUrlHead)) - 1).toLatin1();
    // Only padded Base64 passes: its length is a multiple of four, so 10 characters are refused
    // before decoding.
    if (data.isEmpty() || data.size() % 4 != 0) {
        *why = "bad Base64 length";
        return QByteArray();
    }
    // By default the decoder skips characters outside the alphabet; this option makes it stop with
    // an error status instead.
    const auto decoded = QByteArray::fromBase64Encoding(data, QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok) {
        *why = "bad Base64";
        return QByteArray();
    }
    if (!decoded.decoded.startsWith(QByteArray(kPngSignature, 8))) {
        *why = "not a PNG picture";
        return QByteArray();
    }
    return decoded.decoded;
}

// Walks the text once, tracking strings and nesting depth, and counts the commas between members
// of the outer object. {"a":"x,y","a":[1,2]} has one such comma, as the others sit in a string or
// at depth 2, so the result is 2. The text must already have parsed as JSON, because nothing here
// checks that brackets match.
int ImportManager::countTopLevelMembers(const QByteArray& json)
{
    int depth = 0, commas = 0;
    bool inString = false, escaped = false, any = false;
    for (const char c : json) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            // A key is a string at depth 1, so this tells an empty object (0) from one with a
            // single member and no comma (1).
            if (depth == 1)
                any = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',' && depth == 1) {
            ++commas;
        }
    }
    return any ? commas + 1 : 0;
}

bool ImportManager::readPackage(const QString& fileName, QByteArray* bytes, QString* why)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) {
        *why = "cannot read the file (" + f.errorString() + ")";
        return false;
    }
    // Tested before readAll(), so that an oversized file is not loaded into memory.
    if (f.size() > kMaxPackageBytes) {
        *why = QString("larger than %1 MiB").arg(kMaxPackageBytes / (1024 * 1024));
        return false;
    }
    *bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        *why = "cannot read the file (" + f.errorString() + ")";
        return false;
    }
    return true;
}

// Hands back the raw bytes as well as the object: importFile() counts members in them and
// importScrollingTextFile() writes them out unchanged.
bool ImportManager::readJsonObject(const QString& fileName, const QString& what, QByteArray* text,
                                   QJsonObject* object, QString* why)
{
    if (!readPackage(fileName, text, why))
        return false;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(*text, &error);
    if (error.error != QJsonParseError::NoError) {
        *why = "invalid JSON (" + error.errorString() + ")";
        return false;
    }
    if (!doc.isObject()) {
        *why = what + " is not a JSON object";
        return false;
    }
    *object = doc.object();
    return true;
}

bool ImportManager::importFile(QString folder, QString fileName)
{
    QString why;
    QByteArray text;
    QJsonObject package;
    if (!readJsonObject(fileName, "the package", &text, &package, &why))
        return refuse(fileName, why);
    if (package.isEmpty())
        return refuse(fileName, "the package holds no files");
    // The parsed object keeps one entry per name, so {"a":"1","a":"2"} counts 2 as text but has
    // size 1, and the import stops rather than pick one.
    if (countTopLevelMembers(text) != package.size())
        return refuse(fileName, "a file is named twice");

    // Everything is checked before anything is written.
    QMap<QString, QByteArray> files;
    for (auto it = package.begin(); it != package.end(); ++it) {
        const QString name = it.key();
        if (!isSafeName(name))
            return refuse(fileName, "the member name \"" + name + "\" is not a plain file name");
        if (name.endsWith(".png")) {
            const QByteArray png = decodePngDataUrl(it.value().toString(), &why);
            if (png.isEmpty())
                return refuse(fileName, name + ": " + why);
            files.insert(name, png);
        } else {
            // Other members are written as UTF-8 text; a value that is not a string gives an empty
            // file.
            files.insert(name, it.value().isString() ? it.value().toString().toUtf8() : QByteArray());
        }
    }

    std::unique_ptr<QTemporaryDir> staging = makeStaging(folder, &why);
    if (!staging)
        return refuse(fileName, why);
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (!writeFile(staging->filePath(it.key()), it.value()))
            return refuse(fileName, "cannot write " + it.key());
    }
    if (!moveIntoPlace(staging->path(), folder, &why))
        return refuse(fileName, why);
    qDebug() << "IMPORTED" << QFileInfo(fileName).fileName() << "INTO" << folder;
    return true;
}

bool ImportManager::importScrollingTextFile(QString folder, QString fileName)
{
    QString why;
    QByteArray text;
    QJsonObject settings;
    if (!readJsonObject(fileName, "the theme settings", &text, &settings, &why))
        return refuse(fileName, why);

    std::unique_ptr<QTemporaryDir> staging = makeStaging(folder, &why);
    if (!staging)
        return refuse(fileName, why);
    // The theme's own bytes, as the operator's file has them.
    if (!writeFile(staging->filePath("settings.json"), text))
        return refuse(fileName, "cannot write settings.json");
    if (!moveIntoPlace(staging->path(), folder, &why))
        return refuse(fileName, why);
    qDebug() << "IMPORTED" << QFileInfo(fileName).fileName() << "INTO" << folder;
    return true;
}

bool ImportManager::moveIntoPlace(const QString& staged, const QString& folder, QString* why)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path target = QFile::encodeName(folder).toStdString();
    if (!fs::exists(target, ec)) {
        // A new theme appears whole, in one step.
        fs::rename(QFile::encodeName(staged).toStdString(), target, ec);
        if (ec) {
            *why = "cannot move the theme into " + folder + " (" + QString::fromStdString(ec.message()) + ")";
            return false;
        }
        return true;
    }
    if (!fs::is_directory(target, ec)) {
        *why = folder + " is not a folder";
        return false;
    }
    // An existing theme: each named file is replaced in one step; the
    // folder's other files stay.
    for (const QString& name : QDir(staged).entryList(QDir::Files | QDir::Hidden)) {
        // rename() takes the place of a file with the same name, so no delete step comes before
        // it. The emptied staging folder is left for its owner to remove.
        fs::rename(QFile::encodeName(staged + "/" + name).toStdString(),
                   target / QFile::encodeName(name).toStdString(), ec);
        if (ec) {
            *why = "cannot replace " + name + " in " + folder + " (" + QString::fromStdString(ec.message()) + ")";
            return false;
        }
    }
    return true;
}

// Returns false in every case, so a caller can report and fail in one statement.
bool ImportManager::refuse(const QString& fileName, const QString& why)
{
    const QString name = QFileInfo(fileName).fileName();
    qDebug() << "IMPORT REFUSED:" << name << "-" << why;
    SceneUiShell::notify(tr("Import"), tr("Cannot import %1: %2").arg(name, why));
    return false;
}
