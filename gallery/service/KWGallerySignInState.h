#pragma once

// The waiting sign-in of an account: its secrets, its listening socket and the thread that
// serves it. Private to the service client.

#include "gallery/service/KWGalleryAccount.h"

#include <atomic>
#include <thread>

struct KWGalleryAccount::SignIn {
    Completion completion;
    std::string state;
    std::string verifier;
    std::string redirectURI;
    std::uint64_t generation = 0;
    int listenFd = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::thread listener;

    SignIn() = default;
    SignIn(const SignIn&) = delete;
    SignIn& operator=(const SignIn&) = delete;
    /// Stops the listener thread (at once, even in the middle of a read) and closes the
    /// listening socket. Never called from the listener thread itself.
    ~SignIn();
};
