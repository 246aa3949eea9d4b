#pragma once

// The browser's first screen, as the browser benchmarks time it: every visible cell holds
// its thumbnail and the grid has drawn them.

#include "bench/common/event_loop.h"
#include "browser/KWThumbnailBrowser.h"
#include "browser/grid/KWThumbnailGrid.h"

#include <cstddef>

namespace bench {

/// Waits (in the event loop) until every visible cell of `browser`'s grid holds its
/// thumbnail, then draws the grid; answers how many cells the screen shows.
inline std::size_t wait_for_first_screen(KWThumbnailBrowser& browser, int check_ms = 10) {
    KWThumbnailGrid* grid = browser.grid();
    wait_until(
        [&] {
            const auto [first, last] = grid->visibleIndices();
            if (first == last) return false;
            for (std::size_t i = first; i < last; ++i)
                if (!browser.thumbnailForPath(browser.paths()[i])) return false;
            return true;
        },
        check_ms);
    grid->repaint();
    const auto [first, last] = grid->visibleIndices();
    return last - first;
}

}  // namespace bench
