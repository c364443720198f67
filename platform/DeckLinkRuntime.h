#pragma once
#include "platform/DeckLinkApi.h"

#include <QString>
#include <QStringList>
#include <memory>

// The DeckLink driver's API library, opened at run time through its two
// factory entry points. Absent library or entry point: not loaded, with the
// reason; callers then list no DeckLink device.
class DeckLinkRuntime
{
public:
    // The process's runtime: the one installed for the process, else the
    // first of candidates() that loads, looked up on first use.
    static std::shared_ptr<const DeckLinkRuntime> shared();
    // Makes `runtime` the process's runtime (a stand-in for tests); before
    // anything has asked for it.
    static void install(std::shared_ptr<const DeckLinkRuntime> runtime);
    // One library file.
    static std::shared_ptr<const DeckLinkRuntime> open(const QString& file);
    // Where the driver installs the library, then the dynamic linker's search.
    static QStringList candidates();

    bool isLoaded() const { return loaded; }
    QString reason() const { return why; }

    // Null when not loaded or when the driver makes none.
    dl::IDeckLinkIterator* createIterator() const;
    dl::IDeckLinkVideoConversion* createConversion() const;

    DeckLinkRuntime(const DeckLinkRuntime&) = delete;
    DeckLinkRuntime& operator=(const DeckLinkRuntime&) = delete;

private:
    DeckLinkRuntime() = default;
    bool load(const QString& file);

    struct Closer
    {
        void operator()(void* handle) const;
    };
    std::unique_ptr<void, Closer> handle;
    dl::IDeckLinkIterator* (*makeIterator)() = nullptr;
    dl::IDeckLinkVideoConversion* (*makeConversion)() = nullptr;
    bool loaded = false;
    QString why;
};
