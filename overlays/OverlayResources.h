#pragma once

// Makes the overlay editors' icons (":refresh", ":/play_wait") available;
// resources of a static library are only linked in when referenced.
void initOverlayResources();
