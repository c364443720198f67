#pragma once
#include "core/EngineFactory.h"
#include "sources/AVSource.h"

// Audio sources for engine tests: the registry makes them like any source,
// but they bring no grabber, so the test itself writes their sound.
namespace TestAudioSources {

inline MadeSource made(AVSource* src)
{
    MadeSource m;
    m.object = src;
    m.video = src;
    m.av = src;
    m.audio = src;
    m.hasAudio = true;
    return m;
}

// Registers the "AVSource" maker ("DSLR" is a type that sets up no grabber).
inline void installMaker()
{
    EngineFactory::setSourceMaker("AVSource", [](const QString&, const QString& name, const QVariant&) {
        return made(new AVSource("DSLR", name));
    });
}
}
