#pragma once
// The audio format moved to the engine, which owns it.
#include "core/AudioFormat.h"
