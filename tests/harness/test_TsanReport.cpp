// The ThreadSanitizer summary that fails CI (scripts/sanitizers/tsan-report.py)
// read over report files written the way ThreadSanitizer writes them.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The same root goes into the frames and to the script as its first argument, so a file named
// under it in a report lies in the tree the script is told about.
const QString Root = QStringLiteral(ZV_SOURCE_DIR);

// Where the reports are read from: <build>/tsan-reports.
struct ReportFolder
{
    // Deleted with all its reports when the ReportFolder goes out of scope, so a folder has to
    // live until summarise() has returned.
    QTemporaryDir top;
    // Only a name until summarise() creates it; frame() can work out relative paths from it before
    // that.
    QString build() const { return top.path() + "/build-tsan"; }
    QString reports() const { return build() + "/tsan-reports"; }
};

// One stack frame: ours when `file` is a path in the tree, else a library's.
// With `folder`, a tree path is written relative to its build folder, as
// sources compiled through ccache's base directory name their files.
QString frame(int n, const QString& function, const QString& file, const ReportFolder* folder = nullptr)
{
    // "core/MainScene.cpp" becomes an absolute path under Root; a path that is absolute already is
    // kept.
    QString where = file.startsWith('/') ? file : Root + "/" + file;
    // The result climbs out of the build folder: from /tmp/x/build-tsan, a file /src/core/A.cpp is
    // written ../../../src/core/A.cpp. It leads back to the tree only from this very folder.
    if (folder)
        where = QDir(folder->build()).relativeFilePath(where);
    // Line and offset follow from the frame number: frame 1 ends in ":41:5 (core_test_X+0x0001)".
    return QStringLiteral("    #%1 %2 %3:%4:5 (core_test_X+0x%5)\n").arg(n).arg(function, where).arg(40 + n).arg(n, 4, 16, QChar('0'));
}

QString libraryFrame(int n, const QString& function, const QString& library)
{
    // With <null> in place of a source file, the frame has no path that could lie in the tree.
    return QStringLiteral("    #%1 %2 <null> (%3+0x1234)\n").arg(n).arg(function, library);
}

QString race(const QString& writer, const QString& reader)
{
    // Each race carries a frame of ours, Generator::start, in the stack that created the thread.
    // It belongs to neither access, so the case with a library on one side also checks that this
    // stack does not count as a side.
    return "==================\n"
           "WARNING: ThreadSanitizer: data race (pid=4242)\n"
           "  Write of size 4 at 0x7b0c00001234 by thread T2:\n"
        + writer + "\n  Previous read of size 4 at 0x7b0c00001234 by thread T1:\n" + reader
        + "\n  Thread T2 (tid=4250, running) created by main thread at:\n"
        + libraryFrame(0, "pthread_create", "libtsan.so.2") + frame(1, "Generator::start", "core/Generator.cpp")
        + "\nSUMMARY: ThreadSanitizer: data race\n==================\n";
}

// A two-lock cycle: each acquisition taken while holding the other lock,
// each with where the held lock was taken before.
QString inversion(const QString& first, const QString& firstHeld, const QString& second, const QString& secondHeld)
{
    // Only `first` and `second` are the two sides of the report. The held stacks say where the
    // other lock came from, and the cases put our code there to check that it does not make a side
    // ours.
    return "==================\n"
           "WARNING: ThreadSanitizer: lock-order-inversion (potential deadlock) (pid=4242)\n"
           "  Cycle in lock order graph: M0 (0x7b0c00000010) => M1 (0x7b0c00000040) => M0\n\n"
           "  Mutex M1 acquired here while holding mutex M0 in thread T1:\n"
        + first + "\n  Mutex M0 previously acquired by the same thread here:\n" + firstHeld
        + "\n  Mutex M0 acquired here while holding mutex M1 in main thread:\n" + second
        + "\n  Mutex M1 previously acquired by the same thread here:\n" + secondHeld
        + "\nSUMMARY: ThreadSanitizer: lock-order-inversion (potential deadlock)\n==================\n";
}

QString lockIn(const QString& function, const QString& file)
{
    // The top frame is the lock call inside the library, as in a real report, so our function is
    // found only by looking past frame 0.
    return libraryFrame(0, "pthread_mutex_lock", "libtsan.so.2") + frame(1, function, file);
}

QString lockInLibrary(const QString& function)
{
    // Both frames are a library's, so this acquisition has no code of ours at any depth.
    return libraryFrame(0, "pthread_mutex_lock", "libtsan.so.2") + libraryFrame(1, function, "libgstreamer-1.0.so.0");
}

struct Outcome
{
    // Stays -1 when the script cannot start, runs too long or crashes, which matches neither of
    // the statuses the cases expect (0 and 1).
    int status = -1;
    QString text;
};

Outcome summarise(const QStringList& reports, const ReportFolder& folder)
{
    // Made even when there are no reports, so the case "nothing reported" reads an empty folder
    // and not a missing one.
    QDir().mkpath(folder.reports());
    int pid = 100;
    for (const QString& r : reports) {
        // One file for each report, numbered from 100 as if each came from a process of its own.
        // The inversion met twice thus lies in tsan.core_test_X.100 and .101, and its "2 times"
        // has to be counted across files.
        QFile f(folder.reports() + QStringLiteral("/tsan.core_test_X.%1").arg(pid++));
        f.open(QIODevice::WriteOnly);
        // The file is closed, and so written out, at the end of each round, before the script
        // starts.
        f.write(r.toUtf8());
    }
    QProcess p;
    p.start("python3", {Root + "/scripts/sanitizers/tsan-report.py", Root, folder.reports()});
    Outcome o;
    if (!p.waitForFinished(60000))
        return o;
    // The exit code means something only after a normal exit.
    o.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    o.text = QString::fromUtf8(p.readAllStandardOutput());
    return o;
}

} // namespace

TEST(TsanReport, ListsReportsWithOurCodeOnEverySideAndFailsOnlyThen)
{
    // Declared before the cases because their frames are built from it, and handed to summarise()
    // by the case that uses it: the reports must lie in the folder their relative names start
    // from.
    const ReportFolder relative; // frames named relative to this build folder
    const QString ours1 = lockIn("CallSession::onBusMessage(_GstMessage*)", "calls/CallSession.cpp");
    const QString ours2 = lockIn("ManagerImpl::endSession()", "calls/ManagerImpl.cpp");
    // withHooks() appears in no expected line: it stands only in the stacks of locks already held.
    const QString held = lockIn("CallSession::withHooks()", "calls/CallSession.cpp");
    struct Case
    {
        const char* what;
        QStringList reports;
        int status;
        QStringList listed; // lines expected in the list
        // Compared as a prefix, after "ThreadSanitizer: ", so "0 distinct reports" leaves the rest
        // of the line open.
        const char* first;  // the summary line
        // Null: the case gets a fresh folder of its own.
        const ReportFolder* folder = nullptr;
    };
    // In the listed pairs the writer BMDSource comes second although its stack comes first in the
    // report, and argument lists are gone: drawForMix(unsigned int) is listed as
    // VideoSource::drawForMix. The case with relative names expects the same line as the one with
    // absolute names.
    const Case cases[] = {
        {"race, ours on both sides",
         {race(frame(0, "BMDSource::handleVideo(IDeckLinkVideoInputFrame*)", "sources/BMDSource.cpp"),
               frame(0, "VideoSource::drawForMix(unsigned int)", "core/VideoSource.cpp")
                   + frame(1, "MainScene::drawSources()", "core/MainScene.cpp"))},
         1,
         {"core/VideoSource.cpp:VideoSource::drawForMix  <->  sources/BMDSource.cpp:BMDSource::handleVideo"},
         "1 distinct reports with our code on every side (0 of them lock-order inversions)"},
        {"race, ours on both sides, files named from the build folder",
         {race(frame(0, "BMDSource::handleVideo(IDeckLinkVideoInputFrame*)", "sources/BMDSource.cpp", &relative),
               frame(0, "VideoSource::drawForMix(unsigned int)", "core/VideoSource.cpp", &relative))},
         1,
         {"core/VideoSource.cpp:VideoSource::drawForMix  <->  sources/BMDSource.cpp:BMDSource::handleVideo"},
         "1 distinct reports with our code on every side (0 of them lock-order inversions)",
         &relative},
        {"race inside a library on one side",
         {race(libraryFrame(0, "g_main_context_iterate", "libglib-2.0.so.0"),
               frame(0, "VideoSource::drawForMix(unsigned int)", "core/VideoSource.cpp"))},
         0,
         {"Other reports (not ours on every side): data race: 1"},
         "0 distinct reports"},
        {"inversion, ours on both acquisitions, met twice",
         {inversion(ours1, held, ours2, held), inversion(ours1, held, ours2, held)},
         1,
         {"calls/CallSession.cpp:CallSession::onBusMessage  <->  calls/ManagerImpl.cpp:ManagerImpl::endSession   "
          "[lock-order-inversion; 2 times; core_test_X]"},
         "1 distinct reports with our code on every side (1 of them lock-order inversions)"},
        {"inversion with one acquisition inside a library, ours only where the lock was held",
         {inversion(ours1, held, lockInLibrary("gst_bus_post"), held)},
         0,
         {"Other reports (not ours on every side): lock-order-inversion: 1"},
         "0 distinct reports"},
        {"nothing reported", {}, 0, {}, "0 distinct reports"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // New for each case, so no case reads the reports of the one before.
        const ReportFolder own;
        const Outcome o = summarise(c.reports, c.folder ? *c.folder : own);
        EXPECT_EQ(o.status, c.status) << o.text.toStdString();
        EXPECT_TRUE(o.text.startsWith(QStringLiteral("ThreadSanitizer: ") + c.first)) << o.text.toStdString();
        for (const QString& line : c.listed)
            EXPECT_TRUE(o.text.contains(line)) << line.toStdString() << "\n" << o.text.toStdString();
    }
}
