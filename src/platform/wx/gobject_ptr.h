#pragma once

#include <glib-object.h>

#include <utility>

namespace pelvar {

// Owns one GObject reference; no bare g_object_unref paths to forget.
template <class T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    // Takes over a reference the caller already owns.
    static GObjectPtr adopt(T* raw) {
        GObjectPtr p;
        p.raw_ = raw;
        return p;
    }
    // Adds a reference of its own.
    static GObjectPtr retain(T* raw) {
        if (raw) g_object_ref(raw);
        return adopt(raw);
    }
    GObjectPtr(const GObjectPtr& other) : raw_(other.raw_) {
        if (raw_) g_object_ref(raw_);
    }
    GObjectPtr(GObjectPtr&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr other) noexcept {
        std::swap(raw_, other.raw_);
        return *this;
    }
    ~GObjectPtr() {
        if (raw_) g_object_unref(raw_);
    }
    T* get() const { return raw_; }
    explicit operator bool() const { return raw_ != nullptr; }

private:
    T* raw_ = nullptr;
};

}  // namespace pelvar
