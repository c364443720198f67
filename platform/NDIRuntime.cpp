/*
 * Finds the NDI library at run time and fills a table of function pointers from its exports.
 * shared() walks candidates() and keeps the first file that load() accepts, while open() tries
 * just the one it is given. Both return an object even on failure, so callers must check
 * isLoaded() before using the table, and canReceive() before the finder and receiver calls.
 */
#include "platform/NDIRuntime.h"

#include <QDir>
#include <QFile>
#include <dlfcn.h>

namespace {

// Folder variables of the runtime's installers and the library each holds.
const struct
{
    const char* variable;
    const char* library;
} kInstalled[] = {
    {"NDI_RUNTIME_DIR_V6", "libndi.so.6"},
    {"NDI_RUNTIME_DIR_V5", "libndi.so.5"},
};
const char* const kLinkerNames[] = {"libndi.so.6", "libndi.so.5", "libndi.so"};

// F is deduced from the slot, so each pointer gets the type declared in NDICalls; dlsym() itself
// checks no signature. A name that is not found leaves the slot null and is noted in missing.
template <typename F>
void resolve(void* handle, const char* name, F& slot, QStringList& missing)
{
    slot = reinterpret_cast<F>(dlsym(handle, name));
    if (!slot)
        missing << name;
}

} // namespace

void NDIRuntime::Closer::operator()(void* h) const
{
    if (h)
        dlclose(h);
}

QStringList NDIRuntime::candidates()
{
    QStringList files;
    // An unset or empty variable adds nothing. The bare names below have no slash, which makes
    // dlopen() search the linker's path for them.
    for (const auto& dir : kInstalled) {
        const QString folder = qEnvironmentVariable(dir.variable);
        if (!folder.isEmpty())
            files << QDir(folder).filePath(dir.library);
    }
    for (const char* name : kLinkerNames)
        files << name;
    return files;
}

std::shared_ptr<const NDIRuntime> NDIRuntime::open(const QString& file)
{
    std::shared_ptr<NDIRuntime> rt(new NDIRuntime);
    rt->load(file);
    return rt;
}

std::shared_ptr<const NDIRuntime> NDIRuntime::shared()
{
    // The search runs once, even if several threads ask at the same time. A failure is kept as
    // well, with the reasons of all tried files joined, so a library installed later is not
    // noticed by this process.
    static const std::shared_ptr<const NDIRuntime> runtime = [] {
        std::shared_ptr<NDIRuntime> rt(new NDIRuntime);
        QStringList tried;
        for (const QString& file : candidates()) {
            if (rt->load(file))
                return rt;
            tried << rt->why;
        }
        rt->why = tried.join("; ");
        return rt;
    }();
    return runtime;
}

bool NDIRuntime::load(const QString& file)
{
    // shared() calls load() repeatedly on one object, so nothing of an earlier attempt may remain.
    table = NDICalls();
    loaded = false;
    receiving = false;
    whyNoReceive.clear();
    // NODELETE: the runtime's own threads may outlive our last reference.
    handle.reset(dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
    if (!handle) {
        const char* err = dlerror();
        why = err ? QString::fromLocal8Bit(err) : file + ": cannot be opened";
        return false;
    }
    QStringList missing;
    void* h = handle.get();
    resolve(h, "NDIlib_initialize", table.initialize, missing);
    resolve(h, "NDIlib_send_create", table.send_create, missing);
    resolve(h, "NDIlib_send_destroy", table.send_destroy, missing);
    resolve(h, "NDIlib_send_add_connection_metadata", table.send_add_connection_metadata, missing);
    resolve(h, "NDIlib_send_send_video", table.send_send_video, missing);
    resolve(h, "NDIlib_util_send_send_audio_interleaved_16s", table.util_send_send_audio_interleaved_16s, missing);
    // One missing sender call rejects the whole file. The table is emptied so that no pointer from
    // a rejected library can be called.
    if (!missing.isEmpty()) {
        why = file + " lacks " + missing.join(", ");
        table = NDICalls();
        handle.reset();
        return false;
    }
    why = file;
    loaded = true;
    // From here a missing name no longer fails the load: it only turns receiving off and is listed
    // in whyNoReceive. The slots that were found stay filled.
    QStringList absent;
    resolve(h, "NDIlib_find_create2", table.find_create2, absent);
    resolve(h, "NDIlib_find_wait_for_sources", table.find_wait_for_sources, absent);
    resolve(h, "NDIlib_find_get_current_sources", table.find_get_current_sources, absent);
    resolve(h, "NDIlib_recv_create2", table.recv_create2, absent);
    resolve(h, "NDIlib_recv_destroy", table.recv_destroy, absent);
    resolve(h, "NDIlib_recv_capture", table.recv_capture, absent);
    resolve(h, "NDIlib_recv_free_video", table.recv_free_video, absent);
    resolve(h, "NDIlib_recv_free_audio", table.recv_free_audio, absent);
    resolve(h, "NDIlib_recv_free_metadata", table.recv_free_metadata, absent);
    resolve(h, "NDIlib_util_audio_to_interleaved_16s", table.util_audio_to_interleaved_16s, absent);
    receiving = absent.isEmpty();
    whyNoReceive = receiving ? QString() : file + " lacks " + absent.join(", ");
    return true;
}
