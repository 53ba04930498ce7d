#pragma once

// Ownership of COM references and of strings the COM task allocator hands out, so that no
// path can forget a Release() or a CoTaskMemFree().

#include <windows.h>
#include <objbase.h>

#include <cstddef>
#include <string>
#include <utility>

namespace pelvar {

// Owns one reference to a COM object.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr& other) : ptr_(other.ptr_) {
        if (ptr_) ptr_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }

    // Takes over a reference the caller already owns.
    static ComPtr adopt(T* ptr) {
        ComPtr out;
        out.ptr_ = ptr;
        return out;
    }
    // Adds a reference of its own (for pointers lent to a callback).
    static ComPtr retain(T* ptr) {
        if (ptr) ptr->AddRef();
        return adopt(ptr);
    }

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

    // The slot for an out-parameter; whatever was held is released first.
    T** put() {
        reset();
        return &ptr_;
    }
    void reset() {
        if (ptr_) std::exchange(ptr_, nullptr)->Release();
    }

    // Another interface of the same object, or empty when it does not have it.
    template <class U>
    ComPtr<U> query(REFIID iid) const {
        ComPtr<U> out;
        if (ptr_) ptr_->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
        return out;
    }

private:
    T* ptr_ = nullptr;
};

// A wide string allocated by a COM method with CoTaskMemAlloc.
class CoTaskString {
public:
    CoTaskString() = default;
    ~CoTaskString() { CoTaskMemFree(ptr_); }
    CoTaskString(const CoTaskString&) = delete;
    CoTaskString& operator=(const CoTaskString&) = delete;

    LPWSTR* put() {
        CoTaskMemFree(std::exchange(ptr_, nullptr));
        return &ptr_;
    }
    const wchar_t* get() const { return ptr_ ? ptr_ : L""; }
    bool empty() const { return !ptr_ || !*ptr_; }

private:
    LPWSTR ptr_ = nullptr;
};

// Joins the calling thread to a single-threaded apartment and leaves it at scope end when
// the join was this scope's own.
class ComApartment {
public:
    ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComApartment() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    HRESULT result() const { return result_; }

private:
    HRESULT result_;
};

// "The system's text (HRESULT 0x80070002)": what the user or a log reader needs to look it up.
std::string hresult_text(HRESULT result);

}  // namespace pelvar
