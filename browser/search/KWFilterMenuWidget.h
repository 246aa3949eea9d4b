#pragma once

// The "Filter" menu and button of the browser's bottom row, built from the rows of
// KWFilterMenu.h. Main thread only.

#include "browser/search/KWFilterMenu.h"

#include <functional>
#include <string>
#include <vector>

class KWButton;
class QMenu;
class QWidget;

/// A new menu of `rows`, owned by `parent` and deleted after it closes. Filter rows call
/// `changeFilter` with their tag when chosen, clearing rows `clearFolderMarks` with theirs.
/// "Set Marks" carries `setMarksMenu` (its ownership passes to the
/// menu), or is disabled when there is none. Rows are enabled and ticked as the rows say,
/// never by the menu itself.
QMenu* KWBuildMarksFilterMenu(const std::vector<KWFilterMenuRow>& rows, QWidget* parent,
                              std::function<void(int tag)> changeFilter,
                              std::function<void(int tag)> clearFolderMarks, QMenu* setMarksMenu);

/// Pops `menu` up with no row preselected, its top left at the bottom left of `sender`.
void KWPopUpMarksFilterMenu(QMenu* menu, QWidget* sender);

/// The "Filter" button: titled "Filter", owned by `parent`.
KWButton* KWMakeFilterButton(QWidget* parent);

/// Gives the "Filter" button its tooltip and its system-blue bezel while a filter is active
/// (the default bezel otherwise).
void KWApplyFilterButtonState(KWButton* button, bool active, const std::string& toolTip);
