/*
 * Gives tests a thin handle on a browser whose calls go straight through to the browser's own
 * members. An `access` overload builds the handle from a reference, a raw pointer or a shared
 * pointer; the handle holds only a reference, so it is cheap to make for one expression. Most
 * members are forwarding templates stamped out by one macro, while the setters at the end are
 * written out with fixed parameter types. Nothing is cached, so a value read through the handle is
 * the browser's current one.
 */
#pragma once

// The browser's inner state and steps that only tests reach: `kw_test::access(browser)`
// answers them, e.g. `kw_test::access(browser).renamePanel()`.

#include "browser/KWThumbnailBrowser.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Members of the browser that are not public compile here only if the browser names this very
// class, in the global namespace, as a friend.
class KWThumbnailBrowserTestAccess {
public:
    explicit KWThumbnailBrowserTestAccess(KWThumbnailBrowser& browser) : browser_(browser) {}

// `decltype(auto)` keeps the member's exact return type: a member that answers a reference gives
// the test that same reference and not a copy. The overload is picked at each use from the
// forwarded arguments.
#define KW_BROWSER_ACCESS(name)                                                 \
    template <class... Arguments>                                               \
    decltype(auto) name(Arguments&&... arguments) const {                       \
        return browser_.name(std::forward<Arguments>(arguments)...);            \
    }
    KW_BROWSER_ACCESS(state)
    KW_BROWSER_ACCESS(favorites)
    KW_BROWSER_ACCESS(reloadFavorites)
    KW_BROWSER_ACCESS(folderModel)
    KW_BROWSER_ACCESS(folders)
    KW_BROWSER_ACCESS(showSubfolders)
    KW_BROWSER_ACCESS(photoSearch)
    KW_BROWSER_ACCESS(sidebarTree)
    KW_BROWSER_ACCESS(divider)
    KW_BROWSER_ACCESS(folderMonitor)
    KW_BROWSER_ACCESS(subfolderCards)
    KW_BROWSER_ACCESS(selectionAnchor)
    KW_BROWSER_ACCESS(pendingActivePath)
    KW_BROWSER_ACCESS(filters)
    KW_BROWSER_ACCESS(sizeDirty)
    KW_BROWSER_ACCESS(sizePersistenceGeneration)
    KW_BROWSER_ACCESS(retainForPhoto)
    KW_BROWSER_ACCESS(canReturnToPhoto)
    KW_BROWSER_ACCESS(revealOnResume)
    KW_BROWSER_ACCESS(needsFolderRefresh)
    KW_BROWSER_ACCESS(hasCompletion)
    KW_BROWSER_ACCESS(closeSearchButton)
    KW_BROWSER_ACCESS(searchMetadata)
    KW_BROWSER_ACCESS(marksFilterMenu)
    KW_BROWSER_ACCESS(sortPhotos)
    KW_BROWSER_ACCESS(sorting)
    KW_BROWSER_ACCESS(gridCaptureDates)
    KW_BROWSER_ACCESS(renamePanel)
    KW_BROWSER_ACCESS(retainedRenamePanel)
    KW_BROWSER_ACCESS(updateHeading)
#undef KW_BROWSER_ACCESS
    void setCollectionFilter(std::optional<std::string> value) const { browser_.setCollectionFilter(std::move(value)); }
    // A fixed parameter type lets a test pass a braced list, from which the forwarding templates
    // could deduce nothing.
    void setCollectionPaths(std::set<std::string> value) const { browser_.setCollectionPaths(std::move(value)); }
    void setFindWords(std::vector<std::string> value) const { browser_.setFindWords(std::move(value)); }
    void setPickFilter(std::int64_t value) const { browser_.setPickFilter(std::move(value)); }
    void setStarsFilter(std::int64_t value) const { browser_.setStarsFilter(std::move(value)); }
    void setCopiedFilter(bool value) const { browser_.setCopiedFilter(std::move(value)); }
    void setSizeDirty(bool value) const { browser_.setSizeDirty(std::move(value)); }
    void setNeedsFolderRefresh(bool value) const { browser_.setNeedsFolderRefresh(std::move(value)); }
    void setCompletion(KWThumbnailBrowser::Completion value) const { browser_.setCompletion(std::move(value)); }
    void changeMarksFilter(int value) const { browser_.changeMarksFilter(std::move(value)); }
    void clearFolderMarks(int value) const { browser_.clearFolderMarks(std::move(value)); }

private:
    // Not owned: the browser must outlive the handle. The methods can be const and still change
    // the browser, because constness does not reach through a reference.
    KWThumbnailBrowser& browser_;
};

namespace kw_test {

inline KWThumbnailBrowserTestAccess access(KWThumbnailBrowser& browser) { return KWThumbnailBrowserTestAccess(browser); }
// The pointer is dereferenced at once, so it must not be null.
inline KWThumbnailBrowserTestAccess access(KWThumbnailBrowser* browser) { return KWThumbnailBrowserTestAccess(*browser); }
// Deduces the pointee, so a shared pointer to a derived browser binds without a conversion. No
// share is kept: the caller's pointer has to hold the browser for as long as the handle is used.
template <class Browser>
KWThumbnailBrowserTestAccess access(const std::shared_ptr<Browser>& browser) {
    return KWThumbnailBrowserTestAccess(*browser);
}

}  // namespace kw_test
