#include "output/NDIOutput.h"

#include "core/WorkerThread.h"
#include "platform/BundleValues.h"
#include "platform/NDIRuntime.h"
#include "platform/PixelBuffer.h"

#include <QDebug>
#include <QPair>
#include <QVector>
#include <algorithm>
#include <cstring>

namespace {

const char* const kSenderName = "Zentrovia";

// One ndi_product element; receivers show these fields as the source's product.
QByteArray productMetadata()
{
    const QVector<QPair<const char*, QByteArray>> attributes = {
        {"long_name", "Zentrovia NDI"},
        {"short_name", "Zentrovia"},
        {"manufacturer", ZV_BUNDLE_MAKER},
        {"version", "1.000.000"},
        {"session", "default"},
        {"model_name", "ZV"},
        {"serial", "ZVTR"},
    };
    const QByteArray gap(14, ' ');
    QByteArray xml = "<ndi_product";
    for (int i = 0; i < attributes.size(); ++i) {
        xml += i == 0 ? QByteArray(" ") : gap;
        xml += attributes[i].first;
        xml += "=\"" + attributes[i].second + '"';
    }
    xml += "/>";
    return xml;
}

} // namespace

NDIOutput::NDIOutput() = default;

NDIOutput::NDIOutput(std::shared_ptr<const NDIRuntime> rt) : runtime(std::move(rt)) {}

NDIOutput::~NDIOutput()
{
    // The sender thread may be in the runtime with one of our pictures.
    if (senderThread)
        senderThread->stop();
    if (sender)
        runtime->calls().send_destroy(sender);
}

bool NDIOutput::fail(const QString& why)
{
    qWarning().noquote() << "NDI OUTPUT UNAVAILABLE:" << why;
    return false;
}

bool NDIOutput::init(int w, int h, int fps)
{
    if (!runtime)
        runtime = NDIRuntime::shared();
    if (!runtime->isLoaded())
        return fail("no NDI runtime (" + runtime->reason() + ")");
    // The sender thread is using the pictures already.
    if (sender)
        return w == width && h == height ? true : fail(QString("already sending at %1x%2").arg(width).arg(height));
    // The engine's work size is unset (-1) before it starts.
    if (w <= 0 || h <= 0)
        return fail(QString("no picture size (%1x%2)").arg(w).arg(h));
    const NDICalls& calls = runtime->calls();
    if (!calls.initialize())
        return fail("the NDI runtime does not start on this machine");

    // The engine's clock paces the pictures; the runtime's own clocking
    // would beat against it and hold the sender thread back.
    const ndi::SendCreate settings{kSenderName, nullptr, false, false};
    ndi::SendInstance made = calls.send_create(&settings);
    if (!made)
        return fail("the NDI runtime made no sender");

    metadata = productMetadata();
    ndi::MetadataFrame meta{};
    meta.length = metadata.size() + 1; // the runtime counts the terminating NUL
    meta.timecode = ndi::kTimecodeSynthesize;
    meta.data = metadata.data();
    calls.send_add_connection_metadata(made, &meta);

    width = w;
    height = h;
    const size_t pictureBytes = size_t(4) * size_t(w) * size_t(h);
    for (auto& p : pictures)
        p.reset(new uint8_t[pictureBytes]);
    videoFrame.xres = w;
    videoFrame.yres = h;
    videoFrame.fourCC = ndi::kFourCCBGRA;
    videoFrame.frameRateN = fps;
    videoFrame.frameRateD = 1;
    videoFrame.pictureAspectRatio = float(w) / float(h);
    videoFrame.frameFormat = ndi::kFrameFormatProgressive;
    videoFrame.timecode = ndi::kTimecodeSynthesize;
    videoFrame.data = pictures[0].get();
    videoFrame.lineStride = 4 * w;

    audioData.reset(new int16_t[kAudioBytes / 2]());
    audioFrame.sampleRate = 44100;
    audioFrame.channels = 2;
    audioFrame.samples = kAudioSamples;
    audioFrame.timecode = 0;
    audioFrame.referenceLevel = 0;
    audioFrame.data = audioData.get();

    sender = made;
    senderThread.reset(new WorkerThread("zv-ndi-send", [this] { sendWaiting(); }));
    senderThread->start();
    return true;
}

void NDIOutput::sendVideoFrame(PixelBuffer* buffer)
{
    if (!buffer || !sender)
        return;
    // A picture of another size would be read past its end.
    if (buffer->width() != width || buffer->height() != height || buffer->bytesPerRow() != 4 * width)
        return;

    // The one picture neither waiting nor being sent is ours to fill; the
    // sender thread only ever takes the waiting one.
    int target = 0;
    {
        std::lock_guard<std::mutex> l(handOff);
        while (target == waiting || target == sending)
            ++target;
    }
    buffer->lock();
    std::memcpy(pictures[target].get(), buffer->baseAddress(), size_t(4) * size_t(width) * size_t(height));
    buffer->unlock();
    {
        std::lock_guard<std::mutex> l(handOff);
        if (waiting >= 0)
            ++dropped;
        waiting = target;
    }
    senderThread->wake();
}

void NDIOutput::sendWaiting()
{
    int index;
    {
        std::lock_guard<std::mutex> l(handOff);
        if (waiting < 0)
            return;
        index = sending = waiting;
        waiting = -1;
    }
    videoFrame.data = pictures[index].get();
    runtime->calls().send_send_video(sender, &videoFrame);
    std::lock_guard<std::mutex> l(handOff);
    sending = -1;
}

void NDIOutput::sendAudioBuffer(char* pcm, int bytes, unsigned long long, unsigned long long)
{
    if (!sender)
        return;
    // The frame always carries one full chunk: more is cut, a short chunk is
    // padded with silence rather than with the previous chunk's tail.
    const int n = pcm ? std::clamp(bytes, 0, kAudioBytes) : 0;
    char* target = reinterpret_cast<char*>(audioData.get());
    if (n > 0)
        std::memcpy(target, pcm, size_t(n));
    std::memset(target + n, 0, size_t(kAudioBytes - n));
    runtime->calls().util_send_send_audio_interleaved_16s(sender, &audioFrame);
}
