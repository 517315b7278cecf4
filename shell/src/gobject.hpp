// One move-only owner for GObject references.
#pragma once

#include <glib-object.h>

#include <utility>

namespace shell::detail {

template <class T>
class GPtr {
public:
    GPtr() = default;
    // Takes over a reference the caller owns (a "transfer full" result).
    static GPtr adopt(T* p) { return GPtr(p); }
    // Takes a new reference; sinks a floating one (new GTK widgets).
    static GPtr ref_sink(T* p) {
        if (p) g_object_ref_sink(p);
        return GPtr(p);
    }
    static GPtr ref(T* p) {
        if (p) g_object_ref(p);
        return GPtr(p);
    }
    GPtr(GPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    GPtr& operator=(GPtr&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    GPtr(const GPtr&) = delete;
    GPtr& operator=(const GPtr&) = delete;
    ~GPtr() { reset(); }

    void reset() {
        if (p_) g_object_unref(std::exchange(p_, nullptr));
    }
    [[nodiscard]] T* get() const { return p_; }
    [[nodiscard]] T* release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    explicit GPtr(T* p) : p_(p) {}
    T* p_ = nullptr;
};

}  // namespace shell::detail
