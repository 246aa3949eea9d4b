#pragma once

#include <string>
#include <utility>
#include <variant>

namespace kw {

/// An expected failure: the user-facing message and, for failures of the operating
/// system, the errno value that caused it (0 otherwise).
struct Error {
    std::string message;
    int os_code = 0;

    bool is_os(int code) const { return os_code == code; }
};

/// The system's own description of errno `code` (strerror), nothing added.
std::string system_error_text(int code);

/// The text of an operating-system error as users see it: the system's description
/// followed by " (os error N)".
std::string os_error_text(int code);

/// An Error carrying errno `code` and its os_error_text().
Error os_error(int code);

/// A value or an error (an Error unless a layer has its own error type). Expected
/// failures travel as values; nothing here throws.
template <typename T, typename E = Error>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& error() const { return std::get<1>(state_); }
    E take_error() { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, E> state_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const E& error() const { return error_; }
    E take_error() { return std::move(error_); }

private:
    E error_;
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace kw
