/*
 * Asks the PulseAudio server for its recording sources and waits for the answer. sources() runs a
 * main loop of its own on the calling thread: it connects, waits until the context is ready,
 * requests the list and waits again while onSource() collects the entries. The callbacks run
 * inside runUntil(), so the listing needs no lock.
 */
#include "platform/PulseDevices.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <functional>
#include <memory>
#include <pulse/pulseaudio.h>

namespace {

struct MainloopFree {
    void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct ContextFree {
    void operator()(pa_context* c) const
    {
        pa_context_disconnect(c);
        pa_context_unref(c);
    }
};
// Cancelling a running operation keeps its callback from being called later with a pointer to a
// listing that is gone.
struct OperationFree {
    void operator()(pa_operation* o) const
    {
        if (pa_operation_get_state(o) == PA_OPERATION_RUNNING)
            pa_operation_cancel(o);
        pa_operation_unref(o);
    }
};

// Runs the loop until done() or the deadline; false on a timeout or a loop failure.
bool runUntil(pa_mainloop* loop, const QDeadlineTimer& deadline, const std::function<bool()>& done)
{
    // done() is asked before the clock, so a result that is already there counts even when the
    // time is up. The remaining milliseconds become microseconds for the prepare call: 500 left
    // gives 500000.
    while (!done()) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return false;
        if (pa_mainloop_prepare(loop, int(left * 1000)) < 0 || pa_mainloop_poll(loop) < 0
            || pa_mainloop_dispatch(loop) < 0)
            return false;
    }
    return true;
}

struct Listing {
    QVector<PulseSourceInfo> sources;
    bool done = false;
};

void onSource(pa_context*, const pa_source_info* info, int eol, void* userdata)
{
    auto* listing = static_cast<Listing*>(userdata);
    // The server's answer arrives as one call per source with eol 0, then a last call with eol set
    // and no source. A negative eol reports an error and ends the wait too.
    if (eol != 0 || !info) {
        listing->done = true;
        return;
    }
    // The strings belong to the library and last only for this call, so they are copied.
    PulseSourceInfo s;
    s.name = QString::fromUtf8(info->name);
    s.description = QString::fromUtf8(info->description ? info->description : info->name);
    s.driver = QString::fromUtf8(info->driver ? info->driver : "");
    if (const char* product = pa_proplist_gets(info->proplist, PA_PROP_DEVICE_PRODUCT_NAME))
        s.productName = QString::fromUtf8(product);
    s.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
    listing->sources.append(s);
}

} // namespace

QVector<PulseSourceInfo> PulseDevices::sources(int timeoutMs)
{
    // Both waits share this deadline: if connecting takes 1500 of 2000 ms, the list has 500 ms
    // left.
    const QDeadlineTimer deadline(timeoutMs);
    // The order of these locals matters. They are destroyed in reverse, so the operation goes
    // before the listing it writes to, and the context before the loop it runs on.
    std::unique_ptr<pa_mainloop, MainloopFree> loop(pa_mainloop_new());
    if (!loop)
        return {};
    QByteArray appName = QCoreApplication::applicationName().toUtf8();
    if (appName.isEmpty())
        appName = "Zentrovia";
    std::unique_ptr<pa_context, ContextFree> context(
        pa_context_new(pa_mainloop_get_api(loop.get()), appName.constData()));
    if (!context)
        return {};
    // No autospawn: listing devices must not start a sound server.
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        qDebug() << "PULSE: cannot connect:" << pa_strerror(pa_context_errno(context.get()));
        return {};
    }
    // A failed or closed context also ends the wait, so a missing server need not use up the whole
    // timeout; the state is checked again below.
    const bool ready = runUntil(loop.get(), deadline, [&] {
        const pa_context_state_t state = pa_context_get_state(context.get());
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!ready || pa_context_get_state(context.get()) != PA_CONTEXT_READY) {
        qDebug() << "PULSE: no sound server:"
                 << (ready ? pa_strerror(pa_context_errno(context.get())) : "timed out");
        return {};
    }

    Listing listing;
    std::unique_ptr<pa_operation, OperationFree> op(
        pa_context_get_source_info_list(context.get(), onSource, &listing));
    if (!op) {
        qDebug() << "PULSE: cannot list sources:" << pa_strerror(pa_context_errno(context.get()));
        return {};
    }
    if (!runUntil(loop.get(), deadline, [&] { return listing.done; })) {
        qDebug() << "PULSE: source list timed out";
        return {};
    }
    return listing.sources;
}
