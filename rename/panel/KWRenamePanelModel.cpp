/*
 * Pure functions that turn control values into planner settings, a finished plan into the sheet's
 * texts and button states, and rename journals into path mappings. KWReadRenameSettings fills the
 * settings behind a plan, and the status, button, example and change-list functions then read that
 * plan. After a run, one of three mapping functions yields an old-to-new object, which
 * KWRemappedRenameValue can apply to any stored JSON. Nothing is kept between calls, so results
 * depend on the arguments alone.
 */
#include "rename/panel/KWRenamePanelModel.h"

#include "rename/KWCapture.h"
#include "rename/KWLocalizedCompare.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

std::string last_component(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Both refusals come before the first write, so a caller that gets false still holds its earlier
// settings intact.
bool KWReadRenameSettings(const KWRenameControls& controls, const std::map<std::string, double>& offsets,
                          KWRenameSettings& settings) {
    if (controls.invalidOffset || !controls.controlsExist) return false;
    // An index of -1 becomes template 0 and anything above 5 becomes 5, so the cast below stays
    // within the known templates.
    const int format = std::clamp(controls.formatIndex, 0, KWRenameTemplateCount - 1);
    bool byTime = controls.synchronizing || controls.sortIndex == 0;
    // Templates 0 to 2 share series value 0, while 3, 4 and 5 become 1, 2 and 3. The enumerators
    // must therefore keep the order of the template titles.
    const auto series = static_cast<KWRenameSeries>(format <= 2 ? 0 : format - 2);
    // The series templates work along capture time, so they override a "File name" choice in the
    // sort control.
    if (series != KWRenameSeries::counter) byTime = true;
    settings.byTime = byTime;
    settings.series = series;
    // True for templates 1 and 2 only, whose names come from the time and so go without the
    // counter.
    settings.dateNames = series == KWRenameSeries::counter && format > 0;
    settings.omitCounter = settings.dateNames;
    // Template 1 hides the text field, so text left in it from another template must not reach the
    // names.
    settings.prefix = format == 1 ? std::string() : controls.prefixText;
    settings.digits = 4;
    settings.start = 1;
    settings.companions = true;
    settings.skipMissing = false;
    settings.useZones = true;
    settings.offsets = offsets;
    return true;
}

// Must be called before the settings take the new template. The text is cleared only on entering
// the series group from a counter template; moving from 3 to 4 keeps what was typed.
KWTemplateEffects KWTemplateChangeEffects(int formatIndex, KWRenameSeries previousSeries) {
    KWTemplateEffects effects;
    if (formatIndex >= 3) {
        effects.clearPrefix = previousSeries == KWRenameSeries::counter;
        effects.sortByCaptureTime = true;
        effects.prefixToolTip =
            "Select existing and new photos. Enter a sample name without extension or leave empty. For manual "
            "insertion select the anchor and new photos and type =042.";
        effects.prefixPlaceholder = formatIndex == 5 ? "New name" : "Auto or 042";
        effects.sortEnabled = false;
    } else {
        effects.prefixToolTip = "Filename prefix";
        effects.sortEnabled = true;
    }
    return effects;
}

KWRenamePresentation KWRenamePresentationFor(bool synchronizing, int formatIndex, bool performing, bool axisFrozen) {
    KWRenamePresentation shown;
    shown.modeSelectorEnabled = !performing && !axisFrozen;
    shown.windowTitle = synchronizing ? "Time sync & rename" : "Rename photographs";
    shown.renameTitle = synchronizing ? "Sync & rename" : "Rename files";
    shown.modeHint = synchronizing ? "Align the camera clocks, choose file names, then check the preview."
                                   : "Choose the photo order and file names, then check the preview.";
    shown.prefixVisible = formatIndex != 1;
    shown.photoOrderVisible = !synchronizing;
    switch (formatIndex) {
    case 0: shown.numberingHint = "Automatic numbering \u00b7 RAW/JPG and XMP/ACR stay together."; break;
    case 1:
    case 2: shown.numberingHint = "Corrected capture time \u00b7 RAW/JPG and XMP/ACR share one name."; break;
    case 3:
    case 4: shown.numberingHint = "Example name \u00b7 042 or Wedding_042. Renaming may break Lightroom links."; break;
    default: shown.numberingHint = "Enter a name without extension. Check Lightroom links."; break;
    }
    return shown;
}

// A null or other non-object journal means nothing is pending. An object whose state is absent or
// not a string counts as unfinished and blocks.
bool KWRenameJournalBlocks(const nlohmann::json& journal, const std::optional<std::string>& loadError) {
    if (loadError) return true;
    if (!journal.is_object()) return false;
    const auto state = journal.find("state");
    return state == journal.end() || !state->is_string() || state->get<std::string>() != "committed";
}

// The order sets the priority: an interrupted operation hides a plan error, and an error hides the
// live-preview text. The count is taken only from a verified plan.
KWRenameStatus KWRenamePlanStatus(const KWRenamePlan& plan, const KWRenameSettings& settings, bool storeBlocks) {
    if (storeBlocks) return {KWRenameInterruptedText, true};
    if (plan.error) return {*plan.error, true};
    if (plan.provisional) return {KWRenameLiveText, false};
    return {std::to_string(plan.moves.size()) +
                " file names will change \u00b7 Originals stay in their folders \u00b7 Times shown in UTC" +
                KWZoneName(settings.displayZone),
            false};
}

bool KWRenameButtonEnabled(const KWRenamePlan& plan, bool storeBlocks, bool axisFrozen) {
    return !axisFrozen && !storeBlocks && !plan.error && !plan.provisional && !plan.moves.empty();
}

// The dash stays when the plan has an error, has no photos, or holds no name for its first photo;
// the tooltip then gives the reason.
KWNameExample KWRenameNameExample(const KWRenamePlan& plan) {
    KWNameExample example{"\u2014", {}};
    if (!plan.ordered.empty() && !plan.error) {
        const auto found = plan.names.find(plan.ordered.front().path);
        if (found != plan.names.end()) example.text = last_component(found->second);
    }
    if (example.text != "\u2014") {
        example.toolTip = example.text;
    } else if (plan.error) {
        example.toolTip = *plan.error;
    } else {
        example.toolTip = "No photos to rename.";
    }
    return example;
}

KWUndoButtonState KWRenameUndoButton(const nlohmann::json& journal, bool afterFailure) {
    KWUndoButtonState state;
    const bool has = journal.is_object();
    state.enabled = has;
    if (afterFailure) {
        state.title = "Recover / Undo last Rename";
    } else {
        // No load error is passed, so the title follows the journal alone.
        state.title = has && KWRenameJournalBlocks(journal, std::nullopt) ? "Recover interrupted rename"
                                                                          : "Undo last Rename";
    }
    return state;
}

// Sort keys are computed once per path rather than in every comparison. The pointers refer to keys
// inside the plan, which stays unchanged here; equal sort keys fall back to the raw path, keeping
// the order stable between calls.
std::string KWRenameChangesText(const KWRenamePlan& plan) {
    std::vector<std::pair<std::string, const std::string*>> entries;
    entries.reserve(plan.names.size());
    for (const auto& [from, to] : plan.names) entries.emplace_back(KWLocalizedSortKey(from), &from);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : *a.second < *b.second;
    });
    std::string text;
    for (const auto& [key, from] : entries) {
        if (!text.empty()) text += "\n\n";
        text += *from + "\n\u2192 " + plan.names.at(*from);
    }
    return text;
}

// Each string is looked up once and the result is not looked up again, so a swap such as a to b
// and b to a comes out right.
nlohmann::json KWRemappedRenameValue(const nlohmann::json& value, const nlohmann::json& mapping) {
    if (!mapping.is_object()) return value;
    if (value.is_string()) {
        const auto found = mapping.find(value.get_ref<const std::string&>());
        return found != mapping.end() && found->is_string() ? *found : value;
    }
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& element : value) out.push_back(KWRemappedRenameValue(element, mapping));
        return out;
    }
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [key, element] : value.items()) {
            const auto found = mapping.find(key);
            const std::string name = found != mapping.end() && found->is_string() ? found->get<std::string>() : key;
            // Writing into a fresh object keeps swapped keys from overwriting each other. If two
            // keys end up with the same name, the one visited later wins.
            out[name] = KWRemappedRenameValue(element, mapping);
        }
        return out;
    }
    return value;
}

// Both journals are keyed by the original path. With before {a: b} and no entry for a afterwards,
// the file is back at a and the result is {b: a}; if after still says {a: b}, nothing moved and no
// entry is made.
nlohmann::json KWUndoMapping(const nlohmann::json& before, const nlohmann::json& after) {
    nlohmann::json mapping = nlohmann::json::object();
    if (!before.is_object()) return mapping;
    for (const auto& [key, was] : before.items()) {
        if (!was.is_string()) continue;
        nlohmann::json now = key;
        if (after.is_object()) {
            const auto found = after.find(key);
            if (found != after.end() && found->is_string()) now = *found;
        }
        if (was != now) mapping[was.get<std::string>()] = now;
    }
    return mapping;
}

// An unchanged journal describes an earlier run, so its entries must not be announced as moves of
// this one.
nlohmann::json KWFailedRenameMapping(const nlohmann::json& after, bool journalChanged) {
    nlohmann::json mapping = nlohmann::json::object();
    if (!journalChanged || !after.is_object()) return mapping;
    for (const auto& [key, now] : after.items()) {
        if (now.is_string() && now.get<std::string>() != key) mapping[key] = now;
    }
    return mapping;
}

nlohmann::json KWRenamedMapping(const KWRenamePlan& plan) {
    nlohmann::json mapping = nlohmann::json::object();
    for (const auto& [from, to] : plan.names) {
        if (from != to) mapping[from] = to;
    }
    return mapping;
}

std::string KWRenameFolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    // "/a.jpg" gives "/" rather than an empty string, which is reserved for a bare name.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::map<std::string, double> KWGridCaptureDates(const std::vector<KWCapture>& rows, const KWRenameSettings& settings,
                                                 const std::string& folder) {
    std::map<std::string, double> dates;
    for (const KWCapture& row : rows) {
        const auto time = KWCorrectedTime(row, settings);
        // The folder must match exactly, so photos in subfolders are left out, as are rows without
        // a corrected time.
        if (time && KWRenameFolderOf(row.path) == folder) dates[row.path] = *time;
    }
    return dates;
}

// A fraction of 0 means unset and gives the column 40 percent. The column leaves 368 for the rest,
// but the minimum of 480 wins below a width of 848. At width 1600 and fraction 0.5 it is 800.
double KWRenameColumnWidth(double width, double previewFraction) {
    const double share = previewFraction == 0 ? 0.4 : 1 - previewFraction;
    return std::max(std::min(width - 368, std::floor(width * share)), 480.0);
}

// Inverse of the column width within its limits: x 800 of 1600 gives 0.5, and x 0 is held at 0.72.
// A workspace without width gets the default instead of a division by zero.
double KWRenamePreviewFraction(double x, double width) {
    if (width <= 0) return 0.6;
    return std::clamp(1 - x / width, 0.35, 0.72);
}

// The minimums win over the host's size: 1200 by 900 gives 1200 by 874, while 800 by 600 gives
// 1040 by 860, larger than the host.
KWRenameSheetSize KWRenameSheetSizeFor(double width, double height) {
    return {std::max(width, 1040.0), std::max(height - 26, 860.0)};
}
