/*
 * Keeps a mutex-guarded list of observers and calls the matching ones for a posted notification.
 * Adding an observer yields a token that refers to the list weakly and carries the entry's id;
 * resetting the token takes that entry out. Delivery copies the matching entries under the list
 * mutex, releases it, then calls each under the entry's own mutex, on which removal also waits.
 * Main-queue posts take the same delivery path later.
 */
#include "platform/foundation/notification_center.h"

#include "platform/foundation/main_queue.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace kw {

namespace detail {

struct ObserverEntry {
    std::uint64_t id = 0;
    std::string name;
    const void* object = nullptr;
    NotificationCenter::Observer observer;
    // Held for the duration of each call; removal takes it once to wait out calls on
    // other threads. Recursive, so that an observer may remove itself or be called again
    // by a notification it posts.
    std::recursive_mutex calling;
    std::atomic<bool> removed{false};
};

struct NotificationState {
    std::mutex mutex;
    std::vector<std::shared_ptr<ObserverEntry>> entries;  // in order of addition
    std::uint64_t next_id = 1;

    void remove(std::uint64_t id) {
        std::shared_ptr<ObserverEntry> entry;
        {
            std::lock_guard lock(mutex);
            auto it = std::find_if(entries.begin(), entries.end(),
                                   [&](const auto& e) { return e->id == id; });
            if (it == entries.end()) return;
            // Moving the pointer out keeps the entry alive past the erase, so the observer's
            // captures are destroyed after the list mutex is released.
            entry = std::move(*it);
            entries.erase(it);
        }
        // Set before the wait: a delivery that already copied this entry but has not yet called it
        // then sees the flag and skips it.
        entry->removed.store(true);
        std::lock_guard wait_for_calls(entry->calling);
    }

    void deliver(const Notification& note) {
        std::vector<std::shared_ptr<ObserverEntry>> targets;
        {
            std::lock_guard lock(mutex);
            for (const auto& entry : entries) {
                // An entry registered with a null object matches a note from any sender; one
                // registered for a specific object does not match a note posted with null.
                if (entry->name == note.name && (!entry->object || entry->object == note.object))
                    targets.push_back(entry);
            }
        }
        for (const auto& entry : targets) {
            std::lock_guard calling(entry->calling);
            if (!entry->removed.load()) entry->observer(note);
        }
    }
};

}  // namespace detail

NotificationCenter::Token::Token(Token&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

NotificationCenter::Token& NotificationCenter::Token::operator=(Token&& other) noexcept {
    if (this != &other) {
        // The old registration must end before its id is overwritten, or nothing could remove it
        // any more.
        reset();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void NotificationCenter::Token::reset() {
    if (id_ == 0) return;
    // The lock fails once the state is gone, and the entries went with it.
    if (auto state = state_.lock()) state->remove(id_);
    state_.reset();
    id_ = 0;
}

NotificationCenter::NotificationCenter() : state_(std::make_shared<detail::NotificationState>()) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter;
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, const void* object,
                                                          Observer observer) {
    auto entry = std::make_shared<detail::ObserverEntry>();
    entry->name = std::move(name);
    entry->object = object;
    entry->observer = std::move(observer);
    std::lock_guard lock(state_->mutex);
    // Ids start at 1, which leaves 0 to mean an empty token.
    entry->id = state_->next_id++;
    state_->entries.push_back(entry);
    return Token(state_, entry->id);
}

void NotificationCenter::post(const std::string& name, const void* object,
                              const nlohmann::json& userInfo) {
    state_->deliver(Notification{name, object, userInfo});
}

void NotificationCenter::postOnMain(std::string name, const void* object, nlohmann::json userInfo) {
    // The delivery holds the centre's state, not the centre, so a centre destroyed
    // before the main queue gets to it leaves nothing dangling.
    post_to_main([state = state_, note = Notification{std::move(name), object, std::move(userInfo)}] {
        state->deliver(note);
    });
}

}  // namespace kw
