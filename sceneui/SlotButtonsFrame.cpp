#include "sceneui/SlotButtonsFrame.h"
