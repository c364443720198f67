// The scene layout document: the exact text written for a small scene set,
// the reading rules for odd input, and restoring scenes from it.
#include "core/Scene.h"
#include "core/SceneLayoutDocument.h"
#include "core/SceneSlot.h"
#include "tests/support/SceneTestEngine.h"
#include "tests/support/SceneTemplates.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Scenes built by hand are written out and compared with literal text, hand-made JSON is read into
// plain states, and states are put back into new scenes. Data goes from Scene through write() to
// toJson() or writeFile(), and comes back through readFile() and read() to setSchema() and
// restoreState(). The schema has to be set before slots are touched, since the slots come from it.
// The fixture gives each test its own temporary folder and engine: schema and media paths point at
// real files where a rule depends on them existing, and sources can be looked up by name
// afterwards. Log checks compare only the lines added since a remembered count.
const QSize kWork(320, 180);

class SceneLayoutTest : public ::testing::Test
{
protected:
    // A per-slot template with `count` slots side by side.
    QString makeTemplate(const QString& folder, int count)
    {
        // The returned path is what the tests hand to setSchema(), and a different folder name
        // keeps two templates of one test apart.
        return SceneTemplates::writePerSlot(dir.path(), folder, count);
    }

    QString makeFile(const QString& name)
    {
        // Opening for writing is enough to create the file, and QFile closes it when it goes out
        // of scope. The file stays empty, which will do here because only its presence on disk and
        // its path matter.
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return path;
    }

    // Declared before the engine, so it is destroyed after it and the files outlast the sources
    // that name them.
    QTemporaryDir dir;
    // Scenes are locals of the test bodies, so they are gone before the fixture takes the engine
    // down.
    SceneTestEngine engine;
};

// Every slot source comes back, with its info as text.
bool admitAll(const SceneLayoutDocument::SlotState& slot, QVariant* info)
{
    *info = slot.ainfo.toString();
    // The answer decides the slot: true lets restoreState() insert the source, false leaves the
    // slot empty.
    return true;
}

} // namespace

TEST_F(SceneLayoutTest, WritesTheExactDocument)
{
    const QString two = makeTemplate("two", 2);
    const QString one = makeTemplate("one", 1);
    const QString picture = makeFile("photo.png");

    Scene first(kWork, nullptr);
    first.setSchema(two);
    // A fatal check, because the lines below index the slots directly and would read past the list
    // if the template gave fewer than two.
    ASSERT_EQ(first.sceneSlots.size(), 2);
    // An empty string and a null QVariant are kept apart in the document: this one is written as
    // "ainfo": "", while the QVariant() given to the second scene's picture is written as null.
    first.sceneSlots[0]->insertSource("CAM", "Desk cam#msp#usb-1", QVariant(""));
    // Set on the field instead of through crop(), so the expected text depends only on how
    // saveState() prints the four numbers.
    first.sceneSlots[0]->cropRect = QRectF(0.25, 0.1, 0.5, 0.8);
    first.setTransition("Fade.jpg"); // no GL context here: only the name is kept

    Scene second(kWork, nullptr);
    second.setSchema(one);
    second.showBorder = false;
    second.mediaAutoStart = true;
    second.sceneSlots[0]->insertSource("IMAGE", picture, QVariant());
    second.sceneSlots[0]->cropRect = QRectF(0, 0, 1, 1);
    second.setTransition("Wipe.png");
    // The name was set just before, yet a disabled transition leaves the whole "transition" key
    // out. The reader relies on this, because it takes the presence of the key as "enabled".
    second.disableTransition();

    const QByteArray text = SceneLayoutDocument::toJson(SceneLayoutDocument::write({&first, &second}));
    // The keys stand in alphabetical order because QJsonObject sorts them, and the four-space
    // indent and final newline are those of QJsonDocument's indented form. An empty slot is still
    // written, as "videosource": null, so that later slots keep their index. The three-argument
    // arg() fills all markers in one pass, so a path that contained "%2" itself would not be
    // replaced again.
    const QString expected = QString(R"({
    "scenes": [
        {
            "media_auto_start": false,
            "schema": "%1",
            "show_border": true,
            "slots": [
                {
                    "crop": "0.25;0.1;0.5;0.8",
                    "videosource": {
                        "ainfo": "",
                        "name": "Desk cam#msp#usb-1",
                        "type": "CAM"
                    }
                },
                {
                    "videosource": null
                }
            ],
            "transition": "Fade.jpg"
        },
        {
            "media_auto_start": true,
            "schema": "%2",
            "show_border": false,
            "slots": [
                {
                    "crop": "0;0;1;1",
                    "videosource": {
                        "ainfo": null,
                        "name": "%3",
                        "type": "IMAGE"
                    }
                }
            ]
        }
    ]
}
)").arg(two, one, picture);
    EXPECT_EQ(QString::fromUtf8(text), expected);

    // A reset crop writes none; a crop still waiting for the first picture does.
    first.sceneSlots[0]->resetCrop();
    EXPECT_FALSE(first.saveState()["slots"].toArray()[0].toObject().contains("crop"));
    // The reset has emptied cropRect, so the text checked next can only come from pendingCrop.
    first.sceneSlots[0]->pendingCrop = QRectF(0.5, 0.5, 0.25, 1.0 / 3);
    // Parts are written with six significant digits, so 1.0 / 3 becomes 0.333333 and a saved crop
    // can come back slightly different from the one set.
    EXPECT_EQ(first.saveState()["slots"].toArray()[0].toObject()["crop"].toString(), "0.5;0.5;0.25;0.333333");
}

TEST_F(SceneLayoutTest, ReadsOddInputByTheRules)
{
    const QString schema = makeTemplate("tpl", 2);
    // Five entries, of which the first and the fourth survive. Both use the same existing schema
    // file through %1, while %2 is the temporary folder, in which "absent" was never made.
    const QJsonObject document = QJsonDocument::fromJson(QString(R"({"scenes": [
        {"schema": "%1",
         "slots": [{"videosource": {"type": "VIDEO", "name": "/m.mov", "ainfo": null}, "crop": "0.5;0.5;0.5"},
                   {"videosource": {}, "crop": "0;0;1;1"},
                   {"videosource": null},
                   {}]},
        {"schema": "%2/absent/scene.png", "slots": []},
        {"slots": []},
        {"schema": "%1", "show_border": false, "media_auto_start": true, "transition": "",
         "slots": [{"videosource": {"type": "SCREEN", "name": "SCREEN_7", "ainfo": 7}, "crop": "0.1;0.2;x;0.4"}]},
        "not an object"
    ]})").arg(schema, dir.path()).toUtf8()).object();
    // Text that does not parse gives an empty object, so a slip in the literal above would
    // otherwise only show as confusing failures further down.
    ASSERT_FALSE(document.isEmpty());

    const QList<SceneLayoutDocument::SceneState> scenes = SceneLayoutDocument::read(document);
    ASSERT_EQ(scenes.size(), 2); // missing schema file, no schema, not an object: skipped

    const SceneLayoutDocument::SceneState& a = scenes[0];
    EXPECT_EQ(a.schema, schema);
    // The "has" flags tell an absent key from a stored value: showBorder reads true here only as a
    // default. restoreState() needs the difference to leave a scene's own setting alone when the
    // document says nothing.
    EXPECT_FALSE(a.hasShowBorder);
    EXPECT_TRUE(a.showBorder);
    EXPECT_FALSE(a.hasMediaAutoStart);
    EXPECT_FALSE(a.transitionEnabled);
    // Entries without a source still count, because a state is matched to its slot by position.
    ASSERT_EQ(a.slotStates.size(), 4);
    EXPECT_TRUE(a.slotStates[0].hasSource);
    EXPECT_EQ(a.slotStates[0].type, "VIDEO");
    EXPECT_EQ(a.slotStates[0].name, "/m.mov");
    EXPECT_TRUE(a.slotStates[0].crop.isEmpty()); // three parts: no crop
    // Three spellings of an empty slot: an empty "videosource" object, which has a valid crop
    // beside it, a null one, and no key at all.
    for (int i = 1; i < 4; ++i)
        EXPECT_FALSE(a.slotStates[i].hasSource) << i;

    const SceneLayoutDocument::SceneState& b = scenes[1];
    EXPECT_TRUE(b.hasShowBorder);
    EXPECT_FALSE(b.showBorder);
    EXPECT_TRUE(b.mediaAutoStart);
    EXPECT_TRUE(b.transitionEnabled); // present, even empty
    EXPECT_EQ(b.transition, "");
    EXPECT_EQ(b.slotStates[0].crop, QRectF(0.1f, 0.2f, 0, 0.4f)); // a part that is no number reads 0
    // A number in "ainfo" stays a number and is not turned into text on the way.
    EXPECT_EQ(b.slotStates[0].ainfo.toInt(), 7);

    EXPECT_TRUE(SceneLayoutDocument::read(QJsonObject()).isEmpty());
    // A "scenes" value of the wrong type is treated like a missing one and gives no scenes.
    EXPECT_TRUE(SceneLayoutDocument::read(QJsonObject{{"scenes", "no list"}}).isEmpty());
}

TEST_F(SceneLayoutTest, UnreadableFilesGiveAnEmptyDocument)
{
    // A missing file and a cut-off one both end as an empty object, which read() turns into an
    // empty list, so a caller can chain the two without a check in between.
    EXPECT_TRUE(SceneLayoutDocument::readFile(dir.filePath("none.txt")).isEmpty());
    const QString broken = makeFile("broken.txt");
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The array and the object are left open, so the JSON parser rejects the text as a whole.
    f.write("{\"scenes\": [");
    f.close();
    EXPECT_TRUE(SceneLayoutDocument::readFile(broken).isEmpty());
    // The parent folders do not exist and are not created, and the failure is reported through the
    // return value.
    EXPECT_FALSE(SceneLayoutDocument::writeFile(dir.filePath("no/such/folder/last_scene.txt"), QJsonObject()));
}

TEST_F(SceneLayoutTest, RestoresScenesAndSavesThemBackTheSame)
{
    const QString schema = makeTemplate("tpl", 2);
    const QString movie = makeFile("clip.mov");

    Scene original(kWork, nullptr);
    original.setSchema(schema);
    original.showBorder = false;
    original.setTransition("Fade.jpg");
    // Only the second slot is filled, so a restore that closed the gap would put the movie into
    // the first one and be noticed.
    original.sceneSlots[1]->insertSource("VIDEO", movie, QVariant());
    // These values are exact in binary, so they pass through text and float unchanged and can be
    // compared for equality after the round trip.
    original.sceneSlots[1]->cropRect = QRectF(0.125, 0, 0.5, 0.75);
    const QString path = dir.filePath("last_scene.txt");
    ASSERT_TRUE(SceneLayoutDocument::writeFile(path, SceneLayoutDocument::write({&original})));

    const QList<SceneLayoutDocument::SceneState> states =
        SceneLayoutDocument::read(SceneLayoutDocument::readFile(path));
    ASSERT_EQ(states.size(), 1);
    Scene restored(kWork, nullptr);
    // setSchema() makes the slots that restoreState() then fills by index, so it has to come
    // first.
    restored.setSchema(states[0].schema);
    restored.restoreState(states[0], admitAll);

    EXPECT_FALSE(restored.showBorder);
    EXPECT_TRUE(restored.transitionEnabled);
    EXPECT_EQ(restored.transition, "Fade.jpg");
    EXPECT_EQ(restored.extraFrames.load(), 50);
    EXPECT_EQ(restored.sceneSlots[0]->source(), nullptr);
    SceneSlot* filled = restored.sceneSlots[1];
    // Sources are registered by name, so the restored slot gets the very object the original slot
    // holds. The cast brings the test source to the base type that source() returns.
    EXPECT_EQ(filled->source(), static_cast<VideoSource*>(engine.source(movie)));
    EXPECT_EQ(filled->cropRect, QRectF(0.125, 0, 0.5, 0.75)); // drawn from the first picture on
    EXPECT_EQ(engine.source(movie)->useCount.load(), 2u);         // shared with the original slot
    // Comparing the whole saved objects also covers keys that are not checked one by one above.
    EXPECT_EQ(restored.saveState(), original.saveState());
}

TEST_F(SceneLayoutTest, RestoreKeepsDefaultsAndIgnoresSurplusSlots)
{
    const QString schema = makeTemplate("tpl", 1);
    // Filled by hand with no "has" flag and no transition set, like a document that lacks those
    // keys.
    SceneLayoutDocument::SceneState state;
    state.schema = schema;
    SceneLayoutDocument::SlotState image;
    image.hasSource = true;
    image.type = "IMAGE";
    image.name = makeFile("a.png");
    image.crop = QRectF(0, 0, 0.5, 0.5);
    SceneLayoutDocument::SlotState surplus = image;
    surplus.name = makeFile("b.png");
    // Two slot states for a template with one slot, so the second has nowhere to go.
    state.slotStates = {image, surplus};

    Scene scene(kWork, nullptr);
    scene.setSchema(schema);
    // Moved away from its default of false, so that the check below can tell "left alone" from
    // "set back to the default".
    scene.mediaAutoStart = true;
    scene.setTransition("Fade.jpg");
    int asked = 0;
    // Counting the questions shows that admission is asked only for states that have a slot to go
    // to. The surplus one is dropped before that, so its source is never made either.
    scene.restoreState(state, [&](const SceneLayoutDocument::SlotState& slot, QVariant* info) {
        ++asked;
        return admitAll(slot, info);
    });
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(scene.showBorder);
    EXPECT_TRUE(scene.mediaAutoStart);
    EXPECT_FALSE(scene.transitionEnabled); // no "transition": disabled
    EXPECT_NE(engine.source(image.name), nullptr);
    EXPECT_EQ(engine.source(surplus.name), nullptr);

    // A source the admission turns away leaves its slot empty.
    Scene refused(kWork, nullptr);
    refused.setSchema(schema);
    refused.restoreState(state, [](const SceneLayoutDocument::SlotState&, QVariant*) { return false; });
    EXPECT_EQ(refused.sceneSlots[0]->source(), nullptr);
    // No crop may linger after a refusal. insertSource() takes up a waiting crop, so a leftover
    // would cut whichever source is put into this slot next.
    EXPECT_TRUE(refused.sceneSlots[0]->pendingCrop.isEmpty());
}

TEST_F(SceneLayoutTest, AdmitsSourcesThatAreStillThere)
{
    const QString image = makeFile("still.png");
    // One row holds a slot as read from the document and what admission makes of it: the answer,
    // the info handed on and the log line.
    struct Case
    {
        const char* type;
        QString name;
        QJsonValue ainfo;
        bool admitted;
        QVariant info;
        QString log; // engine log line, empty for none
    };
    // Each type has its own test of presence: a camera by its full name in the list of connected
    // ones, a picture or movie by its file on disk, a screen by asking windowShows. A number in
    // "ainfo" comes out as unsigned, so 5 gives 5u, while the array gives 0u. A call is turned
    // away without a log line.
    const Case cases[] = {
        {"CAM", "Cam#msp#1", "", true, QString(""), ""},
        {"CAM", "Gone#msp#2", "", false, {}, "RESTORE - NOT FOUND CAM:Gone#msp#2"},
        {"IMAGE", image, QJsonValue(), true, QString(""), ""},
        {"VIDEO", dir.filePath("gone.mov"), QJsonValue(), false, {},
         "RESTORE - NOT FOUND VIDEO: " + dir.filePath("gone.mov")},
        {"SCREEN", "SCREEN_5", 5, true, 5u, ""},
        {"SCREEN", "SCREENAREA_1", QJsonArray{1000, 0}, true, 0u, ""},
        {"SCREEN", "SCREEN_9", 9, false, {}, "RESTORE - NOT FOUND WINDOW"},
        {"CALL", "ROOM A", QJsonValue(), false, {}, ""},
    };
    const QStringList cameras = {"Cam#msp#1"};
    // Only window 9 is reported as gone, so window 0, asked for nowhere by name, would pass as
    // well.
    auto windowShows = [](unsigned window) { return window != 9; };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("%1 %2").arg(c.type, c.name).toStdString());
        SceneLayoutDocument::SlotState slot;
        slot.hasSource = true;
        slot.type = c.type;
        slot.name = c.name;
        slot.ainfo = c.ainfo;
        // The engine and its log are shared by all rows, so the count taken here lets mid() cut
        // out the lines this row adds.
        const int before = engine.manager.getLogs().size();
        QVariant info;
        EXPECT_EQ(SceneLayoutDocument::admitSource(slot, cameras, windowShows, &info), c.admitted);
        // The info is compared for admitted sources only; nothing is expected of it after a
        // refusal.
        if (c.admitted)
            EXPECT_EQ(info, c.info);
        const QList<QString> logs = engine.manager.getLogs().mid(before);
        EXPECT_EQ(logs, c.log.isEmpty() ? QList<QString>() : QList<QString>{c.log});
    }
}

TEST_F(SceneLayoutTest, ActivationPlaysAndPausesMoviesOnlyWhenAsked)
{
    const QString schema = makeTemplate("tpl", 2);
    Scene scene(kWork, nullptr);
    scene.setSchema(schema);
    scene.sceneSlots[0]->insertSource("VIDEO", makeFile("m.mov"), QVariant());
    scene.sceneSlots[1]->insertSource("IMAGE", makeFile("p.png"), QVariant());
    // Sources are registered under the full path, so the lookup has to build the same path that
    // makeFile() returned.
    SceneTestSource* movie = engine.source(dir.filePath("m.mov"));
    SceneTestSource* picture = engine.source(dir.filePath("p.png"));

    // mediaAutoStart is still false here, so becoming active must not start the movie.
    scene.onActivate(true);
    EXPECT_EQ(movie->plays, 0);
    scene.mediaAutoStart = true;
    scene.onActivate(true);
    scene.onActivate(false);
    EXPECT_EQ(movie->plays, 1);
    EXPECT_EQ(movie->pauses, 1);
    // A picture takes no part in playing or pausing, even with automatic start on.
    EXPECT_EQ(picture->plays + picture->pauses, 0);
}

TEST_F(SceneLayoutTest, RefusesCropsASlotCannotShow)
{
    const QString schema = makeTemplate("tpl", 1);
    struct Case
    {
        const char* text;
        QRectF crop; // as restored
        bool logged;
    };
    // A refused row reads as an empty crop and logs one line. Examples: 0.5 + 0.75 = 1.25 reaches
    // past the box, and 1e39 is above the largest float, about 3.4e38. "0;nan;0;0" is refused
    // although it has no size, so the check for finite numbers wins over the one for an empty
    // crop. A crop that merely lacks width, as in "0.1;0.2;x;0.4", passes without a log line.
    const Case cases[] = {
        {"Infinity;NaN;1;1", QRectF(), true},
        {"inf;0;1;1", QRectF(), true},
        {"0;0;1e39;1", QRectF(), true}, // beyond a float
        {"0;nan;0;0", QRectF(), true},
        {"-0.5;0;0.5;1", QRectF(), true},
        {"0.5;0.5;0.75;0.75", QRectF(), true},
        {"1e30;0;1;1", QRectF(), true},
        {"0.25;0.1;0.5;0.8", QRectF(0.25f, 0.1f, 0.5f, 0.8f), false},
        {"0.333333;0;0.666667;1", QRectF(0.333333f, 0, 0.666667f, 1), false},
        {"0.1;0.2;x;0.4", QRectF(0.1f, 0.2f, 0, 0.4f), false}, // no width: no crop, as before
        {"", QRectF(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The smallest document that reaches the crop rule: one scene with one slot, whose source
        // name also ends up in the log line.
        const QJsonObject document{
            {"scenes", QJsonArray{QJsonObject{
                           {"schema", schema},
                           {"slots", QJsonArray{QJsonObject{
                                         {"videosource", QJsonObject{{"type", "VIDEO"}, {"name", "/m.mov"}}},
                                         {"crop", c.text}}}}}}}};
        const int before = engine.manager.getLogs().size();
        const QList<SceneLayoutDocument::SceneState> scenes = SceneLayoutDocument::read(document);
        ASSERT_EQ(scenes.size(), 1);
        ASSERT_EQ(scenes[0].slotStates.size(), 1);
        const QRectF got = scenes[0].slotStates[0].crop;
        EXPECT_EQ(got, c.crop);
        const QList<QString> logs = engine.manager.getLogs().mid(before);
        // The line quotes the text as it stood in the document, not the parsed numbers, so
        // "Infinity;NaN;1;1" appears unchanged.
        EXPECT_EQ(logs, c.logged ? QList<QString>{QString("RESTORE - CROP REFUSED: %1 /m.mov").arg(c.text)}
                                 : QList<QString>());

        // The slot comes back with its source and the crop that was kept.
        Scene scene(kWork, nullptr);
        scene.setSchema(schema);
        scene.restoreState(scenes[0], admitAll);
        ASSERT_NE(scene.sceneSlots[0]->source(), nullptr);
        // A crop without width was read as it stood, but the slot treats it as no crop, so (0.1,
        // 0.2, 0, 0.4) ends as an empty rectangle here.
        EXPECT_EQ(scene.sceneSlots[0]->cropRect, c.crop.width() > 0 && c.crop.height() > 0 ? c.crop : QRectF());
        // All rows name the same source, so it is given back before the next row inserts it again.
        scene.sceneSlots[0]->deleteSource();
    }
}
