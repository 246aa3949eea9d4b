#pragma once

// The gallery's menu commands that the window answers today.

struct KWShellServices;

/// Connects "Gallery Storage…" to the storage window.
void KWConnectGalleryCommands(KWShellServices& services);
