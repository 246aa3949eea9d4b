#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kw {

/// One posted notification. `object` identifies the sender (compared by address only,
/// never dereferenced here); `userInfo` is null when the poster gave none.
struct Notification {
    std::string name;
    const void* object = nullptr;
    nlohmann::json userInfo;
};

namespace detail {
struct NotificationState;
}

/// Delivers notifications by name to the observers registered for that name.
///
/// Threads: every member may be called from any thread. post() calls the observers on
/// the posting thread before it returns; postOnMain() does the same later on the main
/// queue. Observers are called without any lock of the centre held, so they may post,
/// add and remove observers.
class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;

    /// Keeps one observer registered; destroying or reset()ting it removes the observer.
    /// Removal waits for calls of that observer running on other threads, so once it
    /// returns the observer is never called again and whatever it captured may go.
    /// (Removing an observer from inside its own call is allowed.)
    class Token {
    public:
        Token() = default;
        Token(Token&& other) noexcept;
        Token& operator=(Token&& other) noexcept;
        Token(const Token&) = delete;
        Token& operator=(const Token&) = delete;
        ~Token() { reset(); }

        void reset();
        bool active() const { return id_ != 0; }

    private:
        friend class NotificationCenter;
        Token(std::weak_ptr<detail::NotificationState> state, std::uint64_t id)
            : state_(std::move(state)), id_(id) {}

        std::weak_ptr<detail::NotificationState> state_;
        std::uint64_t id_ = 0;
    };

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    /// The process-wide centre; created on first use, never destroyed.
    static NotificationCenter& defaultCenter();

    /// Calls `observer` for every notification named `name` whose object is `object`, or
    /// from any sender when `object` is nullptr. Observers of one name are called in the
    /// order they were added.
    [[nodiscard]] Token addObserver(std::string name, const void* object, Observer observer);

    /// Delivers synchronously on the calling thread.
    void post(const std::string& name, const void* object = nullptr,
              const nlohmann::json& userInfo = nullptr);

    /// Delivers on the main queue (kw::main_queue()), in posting order. Observers see
    /// only what they registered for by the time the delivery runs.
    void postOnMain(std::string name, const void* object = nullptr,
                    nlohmann::json userInfo = nullptr);

private:
    std::shared_ptr<detail::NotificationState> state_;
};

}  // namespace kw
