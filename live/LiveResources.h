#pragma once

// Makes the counter icons (":FB_EYE", ...) available; resources of a static
// library are only linked in when referenced.
void initLiveResources();
