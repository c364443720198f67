#pragma once

// Fills the engine's factory with every part the program has: the source
// makers, the outputs and the compositor. Called once before the engine is made.
void installEngineParts();
