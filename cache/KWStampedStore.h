#pragma once

#include "cache/KWCopyStamp.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

/// Memory entries keyed by path, each made under the file's KWCopyStamp, with at most one
/// load in flight per path: a thread asking for a path that is loading waits for that load
/// instead of starting its own, and an entry whose stamp no longer matches the file is
/// dropped before it is used. The stores built on it keep their own data in `Entry` and
/// their own counters beside it, guarded by mutex().
///
/// `Entry` has the members `nlohmann::json stamp` and `bool loading`. `Mutex` is std::mutex,
/// or std::shared_mutex when lookups of finished entries should share the lock.
///
/// Threads: members named ...Locked() need mutex() held (exclusively, unless noted); the
/// others take it themselves. No file is looked at while the lock is held.
template <class Entry, class Mutex = std::mutex>
class KWStampedStore {
public:
    using Ref = std::shared_ptr<Entry>;
    using Lock = std::unique_lock<Mutex>;

    Mutex& mutex() const { return mutex_; }

    /// The entry of `path`, or null. Shared or exclusive lock held.
    Ref findLocked(const std::string& path) const {
        auto it = entries_.find(path);
        return it == entries_.end() ? nullptr : it->second;
    }

    /// Every entry. Shared or exclusive lock held.
    const std::unordered_map<std::string, Ref>& entriesLocked() const { return entries_; }

    /// With `lock` held: the finished entry of `path` made under `stamp`, after waiting for a
    /// load of it in flight; null when there is none, so that the caller may start one. An
    /// entry under another stamp is handed to `drop` and removed first (without waiting).
    template <class Drop>
    Ref settledLocked(Lock& lock, const std::string& path, const nlohmann::json& stamp, Drop&& drop) {
        for (;;) {
            auto it = entries_.find(path);
            if (it == entries_.end()) return nullptr;
            if (!KWEntryStampMatches(it->second->stamp, stamp)) {
                drop(*it->second);
                entries_.erase(it);
                return nullptr;
            }
            if (!it->second->loading) return it->second;
            condition_.wait(lock);
        }
    }

    /// With the lock held: `reuse` (a new entry under `stamp` when null) becomes the entry of
    /// `path`, loading. Other threads asking for `path` now wait for this load.
    Ref beginLoadLocked(const std::string& path, const nlohmann::json& stamp, Ref reuse = nullptr) {
        if (!reuse) {
            reuse = std::make_shared<Entry>();
            reuse->stamp = stamp;
            entries_[path] = reuse;
        }
        reuse->loading = true;
        return reuse;
    }

    /// One load in flight, from beginLoadLocked() to finish() or abandon(). A load that is
    /// neither finished nor abandoned (its loader threw) is abandoned when it goes, so that no
    /// waiter is left behind it.
    class Load {
    public:
        Load(KWStampedStore& store, std::string path, Ref entry)
            : store_(store), path_(std::move(path)), entry_(std::move(entry)) {}
        Load(const Load&) = delete;
        Load& operator=(const Load&) = delete;
        ~Load() {
            if (!done_) abandon();
        }

        const Ref& entry() const { return entry_; }

        /// Ends the load and wakes the waiters. `settle(entry)` runs under the lock only when
        /// the entry is still the path's (not invalidated or remapped meanwhile); it fills the
        /// entry and answers whether to keep it (false removes it).
        template <class Settle>
        void finish(Settle&& settle) {
            std::lock_guard lock(store_.mutex_);
            done_ = true;
            entry_->loading = false;
            auto it = store_.entries_.find(path_);
            if (it != store_.entries_.end() && it->second == entry_ && !settle(*entry_)) store_.entries_.erase(it);
            store_.condition_.notify_all();
        }

        /// Ends the load without a result: the entry goes (when still the path's).
        void abandon() {
            finish([](Entry&) { return false; });
        }

    private:
        KWStampedStore& store_;
        const std::string path_;
        const Ref entry_;
        bool done_ = false;
    };

    /// With the lock held: removes the entry of `path`, if any, after handing it to `drop`.
    /// Waiters are woken by notifyAllLocked().
    template <class Drop>
    void eraseLocked(const std::string& path, Drop&& drop) {
        auto it = entries_.find(path);
        if (it == entries_.end()) return;
        drop(*it->second);
        entries_.erase(it);
    }

    void notifyAllLocked() { condition_.notify_all(); }

    /// The paths among `paths` that have an entry whose stamp no longer matches the file, in
    /// the order given. The stamps are taken outside the lock: a folder of thousands of files
    /// must not hold up the loaders for as many system calls. Nothing is removed.
    std::vector<std::string> changedAmong(const std::vector<std::string>& paths) const {
        std::vector<std::pair<std::string, nlohmann::json>> known;
        {
            std::lock_guard lock(mutex_);
            for (const std::string& path : paths)
                if (auto it = entries_.find(path); it != entries_.end()) known.emplace_back(path, it->second->stamp);
        }
        std::vector<std::string> changed;
        for (const auto& [path, stamp] : known)
            if (!KWEntryStampMatches(stamp, KWCopyStamp(path))) changed.push_back(path);
        return changed;
    }

    /// With the lock held: `entry` (finished) becomes the entry of `path`, replacing any.
    void putLocked(const std::string& path, Ref entry) { entries_[path] = std::move(entry); }

    /// With the lock held: after renames (old path -> new path), `carry(entry, newPath)` gives what a
    /// finished entry of an old path becomes under its new path (null: nothing); entries
    /// still loading are not carried. Every entry under an old or a new path goes, then the
    /// carried ones take the new paths, and waiters are woken.
    template <class Carry>
    void remapLocked(const std::map<std::string, std::string>& mapping, Carry&& carry) {
        std::vector<std::pair<std::string, Ref>> carried;
        for (const auto& [from, to] : mapping) {
            auto it = entries_.find(from);
            if (it == entries_.end() || it->second->loading) continue;
            if (Ref moved = carry(it->second, to)) carried.emplace_back(to, std::move(moved));
        }
        for (const auto& [from, to] : mapping) entries_.erase(from);
        for (const auto& [from, to] : mapping) entries_.erase(to);
        for (auto& [to, entry] : carried) entries_[to] = std::move(entry);
        condition_.notify_all();
    }

private:
    using Condition = std::conditional_t<std::is_same_v<Mutex, std::mutex>, std::condition_variable,
                                         std::condition_variable_any>;

    mutable Mutex mutex_;
    Condition condition_;
    std::unordered_map<std::string, Ref> entries_;
};
