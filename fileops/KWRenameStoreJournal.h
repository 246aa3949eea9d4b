#pragma once

#include "platform/foundation/result.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

/// The rename store's journal as one value: read from "rename-journal.json" once, checked
/// there, and written back as the same JSON. Plain values; any thread.

/// One file of a rename.
struct KWRenameJournalEntry {
    /// Where the file was, where it goes, and the hidden ".dorvik-rename-" name it passes
    /// through, all in one folder.
    std::string source;
    std::string target;
    std::string temp;
    /// The first recorded source, once a retry from another folder rebased the entry.
    std::optional<std::string> previousSource;
    /// The file's identity (KWCopyStamp) when the rename was planned; an object.
    nlohmann::json identity = nlohmann::json::object();
    /// Keys this version does not know, written back as they were read.
    nlohmann::json unknown = nlohmann::json::object();
};

/// Where a rename stands.
enum class KWRenameJournalState {
    prepared,   ///< Files may be anywhere between their source, hidden and target names.
    committed,  ///< Every file has its target name; the journal stays for Undo.
    undone,     ///< Every file is back under its source name; nothing pending.
};

/// A rename journal ("version" 1).
struct KWRenameJournal {
    KWRenameJournalState state = KWRenameJournalState::prepared;
    /// What a prepared journal was doing: "rename" or "undo"; absent in committed journals
    /// and in older records, which cannot be retried.
    std::optional<std::string> direction;
    std::vector<KWRenameJournalEntry> entries;
    /// Keys this version does not know, written back as they were read.
    nlohmann::json unknown = nlohmann::json::object();
};

/// The rename journal in `value`, or a message when it is not one whose every path may be
/// acted on: version 1, a known state, entries whose source is absolute and whose target and
/// hidden name ("temp", starting ".dorvik-rename-") lie in the source's folder, an absolute
/// "previousSource" when present, an identity object, and every path safe
/// (KWJournalPathsAreSafe).
kw::Result<KWRenameJournal> KWParseRenameJournal(const nlohmann::json& value);

/// The JSON written to disk for `journal`: the keys it was read with (unknown ones too).
nlohmann::json KWRenameJournalJson(const KWRenameJournal& journal);

/// Reads the journal at `path` with KWReadJournal (bounded in size and depth, regular files
/// only, no link followed): nullopt when there is no file to read (none, or no permission);
/// the load error of a rename store (KWRecoveryLoadErrorMessage) when the file is there but is
/// not a journal KWParseRenameJournal accepts.
kw::Result<std::optional<KWRenameJournal>> KWLoadRenameJournal(const std::string& path);

/// The text of a state as the journal writes it ("prepared", "committed", "undone").
const char* KWRenameJournalStateName(KWRenameJournalState state);
