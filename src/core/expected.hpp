// A value or the error that stands in for it. The standard library's std::expected where it has
// one; otherwise a small stand-in with the part of its interface the core uses, so that a
// compiler whose library lags (Clang before 16 with libstdc++, GCC 11) still builds the core.
#pragma once

#include <version>

#if defined(__cpp_lib_expected) && __cpp_lib_expected >= 202202L && !defined(MORVEL_OWN_EXPECTED)
#include <expected>

namespace morvel {
template <class T, class E>
using Expected = std::expected<T, E>;
// A class rather than an alias, so that `Unexpected(error)` deduces on compilers without
// deduction for alias templates.
template <class E>
struct Unexpected : std::unexpected<E> {
  using std::unexpected<E>::unexpected;
};
template <class E>
Unexpected(E) -> Unexpected<E>;
}  // namespace morvel

#else
#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace morvel {

template <class E>
class Unexpected {
 public:
  template <class G = E>
    requires std::is_constructible_v<E, G&&>
  constexpr explicit Unexpected(G&& error) : error_(std::forward<G>(error)) {}

  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }

 private:
  E error_;
};

template <class E>
Unexpected(E) -> Unexpected<E>;

template <class T, class E>
class Expected {
 public:
  using value_type = T;
  using error_type = E;

  constexpr Expected()
    requires std::is_default_constructible_v<T>
      : state_(std::in_place_index<0>) {}
  template <class U = T>
    requires(std::is_constructible_v<T, U &&> &&
             !std::is_same_v<std::remove_cvref_t<U>, Expected> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t>)
  constexpr Expected(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class G>
  constexpr Expected(const Unexpected<G>& u) : state_(std::in_place_index<1>, u.error()) {}
  template <class G>
  constexpr Expected(Unexpected<G>&& u) : state_(std::in_place_index<1>, std::move(u).error()) {}

  constexpr bool has_value() const noexcept { return state_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }

  constexpr const T& operator*() const& noexcept { return *check(std::get_if<0>(&state_)); }
  constexpr T& operator*() & noexcept { return *check(std::get_if<0>(&state_)); }
  constexpr T&& operator*() && noexcept { return std::move(*check(std::get_if<0>(&state_))); }
  constexpr const T* operator->() const noexcept { return check(std::get_if<0>(&state_)); }
  constexpr T* operator->() noexcept { return check(std::get_if<0>(&state_)); }

  constexpr const E& error() const& noexcept { return *check(std::get_if<1>(&state_)); }
  constexpr E& error() & noexcept { return *check(std::get_if<1>(&state_)); }
  constexpr E&& error() && noexcept { return std::move(*check(std::get_if<1>(&state_))); }

  template <class U>
  constexpr T value_or(U&& fallback) const& {
    return has_value() ? **this : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  // Reading the side that is not held is the caller's fault, as with std::expected.
  template <class P>
  static constexpr P* check(P* p) noexcept {
    assert(p != nullptr);
    return p;
  }

  std::variant<T, E> state_;
};

template <class E>
class Expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  constexpr Expected() noexcept = default;
  template <class G>
  constexpr Expected(const Unexpected<G>& u) : error_(u.error()), failed_(true) {}
  template <class G>
  constexpr Expected(Unexpected<G>&& u) : error_(std::move(u).error()), failed_(true) {}

  constexpr bool has_value() const noexcept { return !failed_; }
  constexpr explicit operator bool() const noexcept { return !failed_; }
  constexpr void operator*() const noexcept {}

  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace morvel
#endif
