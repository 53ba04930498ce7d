#pragma once

#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace pelvar {

// Owns one reference of a ref-counted GLib-style handle; no bare unref paths to forget.
template <class T, T* (*Ref)(T*), void (*Unref)(T*)>
class RefPtr {
public:
    RefPtr() = default;
    // Takes over a reference the caller already owns.
    static RefPtr adopt(T* raw) {
        RefPtr p;
        p.raw_ = raw;
        return p;
    }
    // Adds a reference of its own.
    static RefPtr retain(T* raw) {
        if (raw) Ref(raw);
        return adopt(raw);
    }
    RefPtr(const RefPtr& other) : raw_(other.raw_) {
        if (raw_) Ref(raw_);
    }
    RefPtr(RefPtr&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
    RefPtr& operator=(RefPtr other) noexcept {
        std::swap(raw_, other.raw_);
        return *this;
    }
    ~RefPtr() {
        if (raw_) Unref(raw_);
    }
    T* get() const { return raw_; }
    explicit operator bool() const { return raw_ != nullptr; }

private:
    T* raw_ = nullptr;
};

namespace glib_detail {
template <class T>
T* object_ref(T* raw) {
    return static_cast<T*>(g_object_ref(raw));
}
template <class T>
void object_unref(T* raw) {
    g_object_unref(raw);
}
}  // namespace glib_detail

template <class T>
using GObjectPtr = RefPtr<T, glib_detail::object_ref<T>, glib_detail::object_unref<T>>;

using GVariantPtr = RefPtr<GVariant, g_variant_ref, g_variant_unref>;

// Memory from g_malloc and friends.
struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// Receives a GError out-parameter and owns what it receives.
class GErrorSlot {
public:
    GError** out() { return &raw_; }
    GErrorPtr take() { return GErrorPtr(std::exchange(raw_, nullptr)); }
    ~GErrorSlot() {
        if (raw_) g_error_free(raw_);
    }
    std::string message(const char* otherwise) const { return raw_ ? raw_->message : otherwise; }

private:
    GError* raw_ = nullptr;
};

}  // namespace pelvar
