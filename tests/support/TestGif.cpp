/*
 * Writes GIF files for tests in two ways. make() draws frames and lets ffmpeg encode them; the
 * other functions put the bytes together themselves, for long files or odd ones, with lzw()
 * packing the pixels and header() making the start. Functions returning QString give an empty
 * string on success and the reason otherwise; those returning bool only say whether it worked.
 * Delays come in milliseconds and are cut to whole centiseconds, the unit of the format.
 */
#include "tests/support/TestGif.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>

namespace TestGif {

QString make(const QString& path, const QList<QColor>& colours, const QList<int>& delaysMs, QSize size)
{
    if (colours.isEmpty() || colours.size() != delaysMs.size())
        return "one delay per colour, at least one frame";
    // Removed with the frames when the function returns, so ffmpeg must have finished by then.
    QTemporaryDir dir;
    if (!dir.isValid())
        return "no temporary folder";
    for (int i = 0; i < colours.size(); ++i) {
        QImage frame(size, QImage::Format_RGB32);
        frame.fill(Qt::white);
        for (int y = 0; y < size.height() / 2; ++y)
            for (int x = 0; x < size.width(); ++x)
                frame.setPixelColor(x, y, colours[i]);
        if (!frame.save(dir.filePath(QString("f%1.ppm").arg(i))))
            return "cannot write a frame";
    }
    // Frames read at 100 per second are moved to their start times (in
    // centiseconds); the muxer turns the gaps into the frames' delays.
    QList<int> starts{0};
    // Delays 100, 200 and 50 give starts 0, 10 and 30; the last delay has no frame after it to
    // mark its end and goes in as -final_delay 5.
    for (int i = 1; i < delaysMs.size(); ++i)
        starts.append(starts.last() + delaysMs[i - 1] / 10);
    QString expr = QString::number(starts.last());
    // Built from the last frame inwards: those three starts become
    // if(eq(N,0),0,if(eq(N,1),10,30)).
    for (int i = starts.size() - 2; i >= 0; --i)
        expr = QString("if(eq(N,%1),%2,%3)").arg(i).arg(starts[i]).arg(expr);
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-framerate", "100", "-i", dir.filePath("f%d.ppm"),
                            "-filter_complex",
                            // One palette made from the frames, no dithering: exact colours.
                            QString("setpts='%1',split[a][b];[a]palettegen=reserve_transparent=0[p];"
                                    "[b][p]paletteuse=dither=none").arg(expr),
                            "-fps_mode", "vfr",
                            "-final_delay", QString::number(delaysMs.last() / 10), "-loop", "0", path});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        return "ffmpeg failed: " + QString::fromLocal8Bit(ffmpeg.readAll());
    return QString();
}

bool makeWithoutFrames(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Logical screen 16 x 16, no colour table, then the trailer.
    const char bytes[] = {'G', 'I', 'F', '8', '9', 'a', 16, 0, 16, 0, 0, 0, 0, ';'};
    return file.write(bytes, sizeof bytes) == qint64(sizeof bytes);
}

namespace {

void put16(QByteArray& out, int v)
{
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

// GIF's variable-length LZW over colour indices below 1 << minCodeSize,
// cut into the format's sub-blocks of at most 255 bytes.
QByteArray lzw(const QByteArray& indices, int minCodeSize)
{
    // For minCodeSize 2 the indices are codes 0 to 3, clear is 4, end is 5, and strings start at 6
    // with codes 3 bits wide.
    const int clear = 1 << minCodeSize, end = clear + 1;
    int codeSize = minCodeSize + 1, next = end + 1;
    // Maps a known string's code plus one more index to the longer string's code.
    QHash<quint32, int> table;
    QByteArray packed;
    quint32 bits = 0;
    int held = 0;
    auto put = [&](int code) {
        // At most 7 bits wait here and a code adds up to 12, so 32 bits are enough.
        bits |= quint32(code) << held;
        held += codeSize;
        while (held >= 8) {
            packed.append(char(bits & 0xff));
            bits >>= 8;
            held -= 8;
        }
    };
    put(clear);
    // Needs at least one index; both callers pass one or more.
    int prefix = uchar(indices[0]);
    for (int i = 1; i < indices.size(); ++i) {
        const int c = uchar(indices[i]);
        const quint32 key = quint32(prefix) << 8 | quint32(c);
        const auto found = table.constFind(key);
        if (found != table.constEnd()) {
            prefix = *found;
            continue;
        }
        put(prefix);
        table.insert(key, next++);
        // From 3 bits, the width grows only after code 8 has been given out, not when 8 is next,
        // because a decoder adds each string one code later than this loop does.
        if (next > (1 << codeSize) && codeSize < 12)
            ++codeSize;
        // Codes end at 4095. The clear code must go out in the old 12-bit width, before the width
        // is reset.
        if (next == 4096) {
            put(clear);
            table.clear();
            next = end + 1;
            codeSize = minCodeSize + 1;
        }
        prefix = c;
    }
    put(prefix);
    put(end);
    if (held > 0)
        packed.append(char(bits & 0xff));

    QByteArray blocks;
    blocks.append(char(minCodeSize));
    // 600 packed bytes become blocks of 255, 255 and 90, each after its length; a length of 0 ends
    // them.
    for (int at = 0; at < packed.size(); at += 255) {
        const int n = std::min(255, int(packed.size()) - at);
        blocks.append(char(n));
        blocks.append(packed.constData() + at, n);
    }
    blocks.append(char(0));
    return blocks;
}

QByteArray header(QSize screen)
{
    QByteArray out("GIF89a");
    put16(out, screen.width());
    put16(out, screen.height());
    out.append(char(0)); // no global colour table
    out.append(char(0)); // background colour index
    out.append(char(0)); // no aspect ratio
    // Loop without end.
    out.append("\x21\xff\x0bNETSCAPE2.0\x03\x01", 16);
    put16(out, 0);
    out.append(char(0));
    return out;
}

} // namespace

QString makeLong(const QString& path, QSize size, int frameCount, const QList<int>& delaysMs,
                 const QList<QColor>& colours)
{
    if (colours.isEmpty() || delaysMs.isEmpty() || frameCount < 1 || size.isEmpty() || size.width() > 65535 ||
        size.height() > 65535)
        return "one colour, one delay, one frame and a size at least";
    // Every frame has the same pixels (index 1 above, 0 below) and its own
    // colour table, so the compressed picture is made once.
    QByteArray indices(size.width() * size.height(), char(0));
    std::fill_n(indices.data(), size.width() * (size.height() / 2), char(1));
    const QByteArray pixels = lzw(indices, 2);

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return "cannot write " + path;
    QByteArray out = header(size);
    for (int i = 0; i < frameCount; ++i) {
        // Graphic control: keep the frame in place, delay in centiseconds.
        out.append("\x21\xf9\x04\x04", 4);
        // Delays and colours repeat independently: with 2 delays and 3 colours, frame 4 uses delay
        // 0 and colour 1.
        put16(out, delaysMs[i % delaysMs.size()] / 10);
        out.append(char(0));
        out.append(char(0));
        // Image descriptor over the whole picture with a 4-colour table.
        out.append(char(0x2c));
        put16(out, 0);
        put16(out, 0);
        put16(out, size.width());
        put16(out, size.height());
        out.append(char(0x81));
        const QColor c = colours[i % colours.size()];
        // Index 0 is white and 1 is this frame's colour; the other two only fill the table up to
        // 4.
        const char table[12] = {char(255), char(255), char(255), char(c.red()), char(c.green()), char(c.blue()),
                                0, 0, 0, 0, 0, 0};
        out.append(table, sizeof table);
        out.append(pixels);
        // Written out in pieces of a little over 4 MB, so that a long file does not sit in memory
        // whole.
        if (out.size() > (4 << 20)) {
            if (file.write(out) != out.size())
                return "cannot write " + path;
            out.clear();
        }
    }
    out.append(';');
    if (file.write(out) != out.size())
        return "cannot write " + path;
    return QString();
}

bool makeWithScreen(const QString& path, QSize screen)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray out = header(screen);
    // One 1 x 1 frame with a 2-colour table.
    out.append(char(0x2c));
    put16(out, 0);
    put16(out, 0);
    put16(out, 1);
    put16(out, 1);
    out.append(char(0x80));
    // The length is given because the zero bytes would end a plain string early.
    out.append("\xff\x00\x00\x00\x00\xff", 6);
    out.append(lzw(QByteArray(1, char(0)), 2));
    out.append(';');
    return file.write(out) == out.size();
}

} // namespace TestGif
