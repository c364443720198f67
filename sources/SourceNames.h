#pragma once
// Source names are the engine registry's keys; they live with the engine.
#include "core/SourceNames.h"
