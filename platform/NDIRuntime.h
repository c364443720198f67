#pragma once
#include "platform/NDIApi.h"

#include <QString>
#include <QStringList>
#include <memory>

// The runtime's entry points the program calls, resolved one by one by name.
// Each name is the library's exported C symbol prefixed with "NDIlib_".
struct NDICalls
{
    bool (*initialize)() = nullptr;
    ndi::SendInstance (*send_create)(const ndi::SendCreate*) = nullptr;
    void (*send_destroy)(ndi::SendInstance) = nullptr;
    void (*send_add_connection_metadata)(ndi::SendInstance, const ndi::MetadataFrame*) = nullptr;
    void (*send_send_video)(ndi::SendInstance, const ndi::VideoFrame*) = nullptr;
    void (*util_send_send_audio_interleaved_16s)(ndi::SendInstance, const ndi::AudioFrameInterleaved16s*) = nullptr;

    // Finding and receiving sources.
    ndi::FindInstance (*find_create2)(const ndi::FindCreate*) = nullptr;
    bool (*find_wait_for_sources)(ndi::FindInstance, uint32_t timeoutMs) = nullptr;
    const ndi::Source* (*find_get_current_sources)(ndi::FindInstance, uint32_t* count) = nullptr;
    ndi::RecvInstance (*recv_create2)(const ndi::RecvCreate*) = nullptr;
    void (*recv_destroy)(ndi::RecvInstance) = nullptr;
    int (*recv_capture)(ndi::RecvInstance, ndi::VideoFrame*, ndi::AudioFrame*, ndi::MetadataFrame*,
                        uint32_t timeoutMs) = nullptr;
    void (*recv_free_video)(ndi::RecvInstance, const ndi::VideoFrame*) = nullptr;
    void (*recv_free_audio)(ndi::RecvInstance, const ndi::AudioFrame*) = nullptr;
    void (*recv_free_metadata)(ndi::RecvInstance, const ndi::MetadataFrame*) = nullptr;
    void (*util_audio_to_interleaved_16s)(const ndi::AudioFrame*, ndi::AudioFrameInterleaved16s*) = nullptr;
};

// The NDI runtime library, opened at run time. Symbols are looked up one by
// one rather than through the runtime's table-loading entry point: that
// table's layout changes with every major version, the plain exports do not.
// A runtime that cannot be opened, or lacks a sender call, is not loaded and
// says why; callers then treat NDI as unavailable. One that lacks a finder or
// receiver call still sends, but lists and receives nothing.
class NDIRuntime
{
public:
    // The process-wide runtime, looked up on first use: the folder named by
    // NDI_RUNTIME_DIR_V6 or NDI_RUNTIME_DIR_V5 (as the runtime's installers
    // set them), then the dynamic linker's search path.
    static std::shared_ptr<const NDIRuntime> shared();
    // One library file: a runtime outside the usual places, or a stand-in.
    static std::shared_ptr<const NDIRuntime> open(const QString& file);
    // What shared() tries, in order.
    static QStringList candidates();

    // The sender's calls are there.
    bool isLoaded() const { return loaded; }
    // The finder's and the receiver's calls are there too.
    bool canReceive() const { return loaded && receiving; }
    // Why it cannot receive; empty when it can.
    QString receiveReason() const { return loaded ? whyNoReceive : why; }
    // Why it is not loaded; the file when it is.
    QString reason() const { return why; }
    const NDICalls& calls() const { return table; }

    NDIRuntime(const NDIRuntime&) = delete;
    NDIRuntime& operator=(const NDIRuntime&) = delete;

private:
    NDIRuntime() = default;
    bool load(const QString& file);

    struct Closer
    {
        void operator()(void* handle) const;
    };
    std::unique_ptr<void, Closer> handle;
    NDICalls table;
    bool loaded = false;
    bool receiving = false;
    QString why;
    QString whyNoReceive;
};
