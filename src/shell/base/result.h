#pragma once

#include <string>
#include <utility>
#include <variant>

namespace pelvar {

// A failure carries the exact text the user or the page will see.
struct Failure {
    std::string text;
};

inline Failure fail(std::string text) { return Failure{std::move(text)}; }

struct Unit {};

// Errors are values: exceptions never cross the event loop or a C callback.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Failure failure) : v_(std::move(failure)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return std::get<1>(v_).text; }

private:
    std::variant<T, Failure> v_;
};

using Status = Result<Unit>;

inline Status ok() { return Unit{}; }

}  // namespace pelvar
