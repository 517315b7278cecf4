// The program's one piece of managed state: the pending installer
// download.
#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace rix {

struct PendingDownload {
    std::filesystem::path path;
    std::uint64_t total = 0;
    std::uint64_t received = 0;
};

// A lock around the pending download. A holder that leaves by an exception
// marks it broken for good, since the download may be half-updated.
class UpdateSlot {
    struct State {
        std::mutex mutex;
        bool poisoned = false;
        std::optional<PendingDownload> pending;
    };

public:
    struct Poisoned {};

    class Guard {
    public:
        explicit Guard(State& state)
            : state_(&state), lock_(state.mutex), exceptions_(std::uncaught_exceptions()) {}
        Guard(Guard&&) noexcept = default;
        ~Guard()
        {
            if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_)
                state_->poisoned = true;
        }
        std::optional<PendingDownload>& operator*() { return state_->pending; }
        std::optional<PendingDownload>* operator->() { return &state_->pending; }

    private:
        State* state_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    [[nodiscard]] std::expected<Guard, Poisoned> lock()
    {
        Guard guard(*state_);
        if (state_->poisoned)
            return std::unexpected(Poisoned{});
        return guard;
    }

    // Marks the slot broken, as a holder that failed half-way would.
    void poison() { state_->poisoned = true; }

private:
    std::unique_ptr<State> state_ = std::make_unique<State>();
};

}  // namespace rix
