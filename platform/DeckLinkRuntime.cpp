/*
 * Opens the driver library and turns its two factory symbols into callable functions. shared()
 * walks candidates() until load() succeeds and keeps the outcome, even a failed one, so a missing
 * driver is not searched for on each call. The kept pointer is guarded by installLock(), and a
 * runtime is no longer changed once it has been handed out.
 */
#include "platform/DeckLinkRuntime.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <dlfcn.h>

namespace {

// The versioned entry points of driver versions 12 and later.
const char* const kIteratorEntry = "CreateDeckLinkIteratorInstance_0004";
const char* const kConversionEntry = "CreateVideoConversionInstance_0001";

QMutex& installLock()
{
    static QMutex lock;
    return lock;
}

std::shared_ptr<const DeckLinkRuntime>& installed()
{
    static std::shared_ptr<const DeckLinkRuntime> runtime;
    return runtime;
}

} // namespace

void DeckLinkRuntime::Closer::operator()(void* h) const
{
    if (h)
        dlclose(h);
}

QStringList DeckLinkRuntime::candidates()
{
    return {"/usr/lib/libDeckLinkAPI.so", "/usr/lib64/libDeckLinkAPI.so", "libDeckLinkAPI.so"};
}

std::shared_ptr<const DeckLinkRuntime> DeckLinkRuntime::open(const QString& file)
{
    // The constructor is private, so make_shared cannot reach it.
    std::shared_ptr<DeckLinkRuntime> rt(new DeckLinkRuntime);
    rt->load(file);
    return rt;
}

void DeckLinkRuntime::install(std::shared_ptr<const DeckLinkRuntime> runtime)
{
    QMutexLocker lock(&installLock());
    installed() = std::move(runtime);
}

std::shared_ptr<const DeckLinkRuntime> DeckLinkRuntime::shared()
{
    QMutexLocker lock(&installLock());
    if (!installed()) {
        std::shared_ptr<DeckLinkRuntime> rt(new DeckLinkRuntime);
        QStringList tried;
        bool found = false;
        for (const QString& file : candidates()) {
            if (rt->load(file)) {
                found = true;
                break;
            }
            tried << rt->why;
        }
        // The reasons of all failed candidates are joined, since load() overwrites `why` at each
        // attempt.
        if (!found)
            rt->why = "not installed (" + tried.join("; ") + ")";
        installed() = rt;
    }
    return installed();
}

bool DeckLinkRuntime::load(const QString& file)
{
    // shared() reuses one object for several files, so what an earlier attempt left is cleared
    // first.
    loaded = false;
    makeIterator = nullptr;
    makeConversion = nullptr;
    // NODELETE: the driver's callback threads may outlive our last reference.
    handle.reset(dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
    if (!handle) {
        // Reading dlerror() also clears it, so the text is fetched once and kept.
        const char* err = dlerror();
        why = err ? QString::fromLocal8Bit(err) : file + ": cannot be opened";
        return false;
    }
    makeIterator = reinterpret_cast<dl::IDeckLinkIterator* (*)()>(dlsym(handle.get(), kIteratorEntry));
    makeConversion = reinterpret_cast<dl::IDeckLinkVideoConversion* (*)()>(dlsym(handle.get(), kConversionEntry));
    if (!makeIterator || !makeConversion) {
        // When both symbols are missing, the iterator's is the one named.
        why = file + " lacks " + (makeIterator ? kConversionEntry : kIteratorEntry) + " (a driver older than version 12?)";
        makeIterator = nullptr;
        makeConversion = nullptr;
        handle.reset();
        return false;
    }
    // After a success reason() gives the file that was loaded.
    why = file;
    loaded = true;
    return true;
}

dl::IDeckLinkIterator* DeckLinkRuntime::createIterator() const
{
    return loaded ? makeIterator() : nullptr;
}

dl::IDeckLinkVideoConversion* DeckLinkRuntime::createConversion() const
{
    return loaded ? makeConversion() : nullptr;
}
